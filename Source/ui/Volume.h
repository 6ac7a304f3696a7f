#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The volume wedge: an outlined right triangle filled from its lower-left corner by the level. */
class Volume : public juce::Component, public juce::ActionBroadcaster
{
public:
    Volume() = default;

    /** 0 (empty) to 1 (full); repaints. */
    void setLevel(float newLevel);
    float getLevel() const noexcept { return level; }

    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Volume)
};
