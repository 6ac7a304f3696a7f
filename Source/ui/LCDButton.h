#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A text button of the LCD: a white outline, or a white block with dark text when on or held
    down; drawn faint while disabled.
*/
class LCDButton : public juce::Button
{
public:
    explicit LCDButton(const juce::String& text);

    void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;
    void resized() override {}

    /** A face other than the LCD's (whose glyphs sit on the button's top line) is best centred. */
    void setFont(const juce::Font& newFont, juce::Justification newJustification);
    /** Text too wide for the button loses its start rather than its end (for paths). */
    void setKeepsEndWhenCut(bool shouldKeepEnd);

private:
    juce::Font font;
    juce::Justification justification = juce::Justification::horizontallyCentred;
    bool keepsEndWhenCut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LCDButton)
};
