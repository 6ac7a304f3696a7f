#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The export's progress: an outlined bar that fills from the left, with the percentage in it. */
class LCDProgressBar : public juce::Component
{
public:
    LCDProgressBar();

    /** 0 = empty, 1 = full; values outside are shown as they are (the fill is limited to the bar). */
    void setValue(float newValue);
    float getValue() const noexcept { return value; }
    /** The label drawn for a value: "%3.2f%%" of value × 100, e.g. 50.00%. */
    static juce::String labelFor(float value);

    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    juce::Font font;
    float value = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LCDProgressBar)
};
