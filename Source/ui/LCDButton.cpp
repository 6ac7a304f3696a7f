#include "ui/LCDButton.h"

#include "ui/Assets.h"
#include "ui/LcdColours.h"
#include "ui/LcdText.h"

LCDButton::LCDButton(const juce::String& text) : juce::Button(text), font(Assets::lcdFont()) {}

void LCDButton::paintButton(juce::Graphics& g, bool, bool isButtonDown)
{
    const auto bounds = getLocalBounds();
    g.setColour(LcdColours::ink);
    juce::Colour textColour = LcdColours::ink;
    if (isButtonDown || getToggleState())
    {
        g.fillRect(bounds);
        textColour = LcdColours::inverseInk;
    }
    else
    {
        g.drawRect(bounds.toFloat(), 1.0f);
    }
    g.setColour(textColour);
    LcdText::draw(g, font, getButtonText(), bounds.toFloat().translated(0.0f, -1.0f),
                  juce::Justification::horizontallyCentred);
}
