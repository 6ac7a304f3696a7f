/*
 * Paints a framed line of text above its siblings and hides it on a click or when its timer fires;
 * only the timer path sends the dismissal message to the action listeners.
 */
#include "ui/LCDAlert.h"

#include "ui/Assets.h"
#include "ui/LcdColours.h"
#include "ui/LcdText.h"

LCDAlert::LCDAlert() : font(Assets::lcdFont()) {}

void LCDAlert::show(const juce::String& newText, int timeoutMs, const juce::String& newDismissMessage)
{
    text = newText;
    dismissMessage = newDismissMessage;
    setVisible(true);
    toFront(false);
    repaint();
    // A nonzero timeout restarts the timer, so a newer alert's countdown replaces any older one.
    if (timeoutMs != 0)
        startTimer(timeoutMs);
    else
        stopTimer(); // stays until clicked: an older alert's timer must not close this one
}

void LCDAlert::timerCallback()
{
    stopTimer();
    setVisible(false);
    if (dismissMessage.isNotEmpty())
        sendActionMessage(dismissMessage);
}

void LCDAlert::mouseUp(const juce::MouseEvent&)
{
    setVisible(false);
}

void LCDAlert::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(LcdColours::ink);
    g.fillRect(bounds);
    g.setColour(LcdColours::inverseInk);
    g.drawRect(bounds, 1.0f);
    LcdText::draw(g, font, text, bounds, juce::Justification::centred);
}
