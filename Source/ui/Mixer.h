#pragma once

#include "engine/ScopeSink.h"
#include "ui/ChannelStrip.h"

#include <array>

class PlaybackEngine;

/**
    The mixer band: ten channel strips (FM 1-6 above, PSG tones 1-3 and noise below), each with a
    scope and mute and solo buttons. Solo wins over mute: while any channel is soloed exactly the
    soloed channels sound, and the mute choices come back when the last solo is released.

    It is also the engine's scope sink: the audio thread hands it every chip sample's channel
    values, which go into the strips' lock-free scope rings; the player's display tick refreshes
    the ten scopes (one wake-up for the panel, not one per scope).
*/
class Mixer : public juce::Component, public juce::Button::Listener, public ScopeSink
{
public:
    static constexpr int numChannels = 10;

    Mixer();
    explicit Mixer(PlaybackEngine& engine);
    ~Mixer() override;

    void toggleMute(int channel);
    void toggleSolo(int channel);
    /** Pushes the mute and solo flags to the buttons and the engine. */
    void refresh();

    bool isMuted(int channel) const noexcept { return muted[(size_t)channel]; }
    bool isSoloed(int channel) const noexcept { return soloed[(size_t)channel]; }
    ChannelStrip& getStrip(int channel) noexcept { return *strips[(size_t)channel]; }

    // Audio thread.
    void pushYmSamples(const float* sixPerSample, int count) override;
    void pushSnSamples(const float* fourPerSample, int count) override;

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    /** Message thread, on the player's display tick: moves the scopes' samples into their traces and,
        when `inSight` (the window neither hidden nor minimised), repaints the area of the ones whose
        picture changed; out of sight they keep that wish for the first tick in sight. */
    void refreshScopes(bool inSight);

private:
    static bool isValidChannel(int channel) noexcept { return channel >= 0 && channel < numChannels; }

    PlaybackEngine& engine;
    std::array<std::unique_ptr<ChannelStrip>, numChannels> strips;
    std::array<bool, numChannels> muted{};
    std::array<bool, numChannels> soloed{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Mixer)
};
