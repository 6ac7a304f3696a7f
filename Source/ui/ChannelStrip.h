#pragma once

#include "patch/AudioScopeComponent.h"
#include "ui/Assets.h"
#include "ui/FilmStripButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** One chip channel in the mixer: its scope with a mute ("M") and a solo ("S") button. */
class ChannelStrip : public juce::Component
{
public:
    /** A strip drawn from the embedded art of one channel (Assets::STRIP_ART). */
    ChannelStrip(bool isPsg, const Assets::StripArt& art);

    /** Audio thread: one sample of the channel for its scope. */
    void pushSamples(const float* first, int stride, int count) noexcept { scope->pushSamples(first, stride, count); }

    AudioScopeComponent& getScope() noexcept { return *scope; }
    FilmStripButton& getMuteButton() noexcept { return muteButton; }
    FilmStripButton& getSoloButton() noexcept { return soloButton; }

    void paint(juce::Graphics&) override {}
    void resized() override;

private:
    std::unique_ptr<AudioScopeComponent> scope;
    bool isPsg;
    FilmStripButton muteButton;
    FilmStripButton soloButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelStrip)
};
