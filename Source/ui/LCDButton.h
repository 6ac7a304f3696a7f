#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button of the LCD: a white outline, or a white block with dark text when on or held down. */
class LCDButton : public juce::Button
{
public:
    explicit LCDButton(const juce::String& text);

    void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;
    void resized() override {}

private:
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LCDButton)
};
