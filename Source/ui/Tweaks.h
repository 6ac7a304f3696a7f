#pragma once

#include "export/TuningOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class PlaybackEngine;
class LCDButton;

/**
    The hidden tweaks panel: ten knobs that colour the emulation (chip clocks, log rate, low-pass
    cutoff, the YM2612 output stage's ladder effect and quantizer, and the three levels), as listed
    in TuningOptions::OPTIONS (captions, ranges, units, engine setters and getters), and the
    "as recorded" switch. Each knob writes straight into the playback engine, so a change is heard
    at once and carried into the next export. At start it reads the engine's values back into its
    knobs, which report them to the engine once (limited to the knobs' ranges).

    In "as recorded" timing the clock and rate knobs show what the loaded tune uses (followed while
    the panel shows); turning one of them leaves "as recorded" for the fixed values.
*/
class Tweaks : public juce::Component, public juce::Slider::Listener, private juce::Timer
{
public:
    Tweaks();
    explicit Tweaks(PlaybackEngine& engine);
    ~Tweaks() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;

    /** Reads the engine's values into the knobs, which report them back limited to their ranges
        (as at start), after something other than a knob changed the engine. */
    void showEngineValues();

    /** The knob with this component name (e.g. "ymClockSlider"), or null. */
    juce::Slider* findKnob(const juce::String& name) const;

    /** The "as recorded" switch (a toggle). */
    juce::Button& getAsRecordedButton() noexcept;

    /** Called when a person turns "as recorded" on or off (the switch, or a clock knob that leaves it). */
    std::function<void(bool on)> onAsRecordedChosen;

    /** Shows the engine's values (and the switch) without writing anything back. */
    void refreshFromEngine(const juce::Slider* except = nullptr);
    /** Whether the knobs follow the engine (four times a second, from a paint until a tick out of sight). */
    bool isFollowingTheEngine() const noexcept { return isTimerRunning(); }

private:
    class LookAndFeel;

    void timerCallback() override;
    void setAsRecorded(bool shouldFollowTheLog);
    /** Where each clock in use comes from ("YM2612 FROM THE LOG" / "SN76489 FIXED: THE LOG GIVES 0"). */
    juce::String timingNote() const;

    PlaybackEngine& engine;
    std::unique_ptr<LookAndFeel> lookAndFeel;
    // One knob and caption per tuning setting, in the order of TuningOptions::OPTIONS.
    std::array<std::unique_ptr<juce::Slider>, TuningOptions::NUM_OPTIONS> knobs;
    std::array<std::unique_ptr<juce::Label>, TuningOptions::NUM_OPTIONS> captions;
    std::unique_ptr<LCDButton> asRecordedButton;
    juce::Label timingLabel; // where the clocks in use come from (timingNote)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Tweaks)
};
