#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A message box over the LCD that hides itself after a timeout and then sends its dismissal
    message (if any) to its action listeners. A click hides it at once; the timer still runs, so
    the dismissal message still follows.
*/
class LCDAlert : public juce::Component, private juce::Timer, public juce::ActionBroadcaster
{
public:
    LCDAlert();

    /** Shows text; hides after timeoutMs (0: until clicked) and then sends dismissMessage if not empty. */
    void show(const juce::String& text, int timeoutMs, const juce::String& dismissMessage);

    const juce::String& getText() const noexcept { return text; }
    const juce::String& getDismissMessage() const noexcept { return dismissMessage; }

    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

    /** The timeout has passed (public so that tests can drive it without waiting). */
    void timerCallback() override;

private:
    juce::Font font;
    juce::String text;
    juce::String dismissMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LCDAlert)
};
