#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A rotary knob drawn from a film strip: numFrames frames of frameWidth × frameHeight stacked top
    to bottom, frame 0 at the minimum and the last frame at the maximum. Frame sizes are panel pixels;
    a strip from a denser art set has proportionally larger frames.
*/
class FilmStripKnob : public juce::Slider
{
public:
    FilmStripKnob(juce::Image filmStrip, int numFrames, int frameWidth, int frameHeight);
    /** A knob drawn from an embedded strip ("volume_knob_png") of the art set chosen when it paints. */
    FilmStripKnob(const char* resourceName, int numFrames, int frameWidth, int frameHeight);
    ~FilmStripKnob() override = default;

    /** The frame shown for the current value: linear in the value, truncated toward zero. */
    int getFrameIndex() const;

    void paint(juce::Graphics& g) override;

private:
    int numFrames;
    int frameWidth;
    int frameHeight;
    juce::Image filmStrip;
    const char* resourceName = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilmStripKnob)
};
