/*
 * Paints a text button in the LCD's two inks: an outline with white text normally, a filled block
 * with inverse text while on or held, all faded when disabled; font, justification and
 * front-cutting each repaint when changed.
 */
#include "ui/LCDButton.h"

#include "ui/Assets.h"
#include "ui/LcdColours.h"
#include "ui/LcdText.h"

LCDButton::LCDButton(const juce::String& text) : juce::Button(text), font(Assets::lcdFont()) {}

void LCDButton::setFont(const juce::Font& newFont, juce::Justification newJustification)
{
    font = newFont;
    justification = newJustification;
    repaint();
}

void LCDButton::setKeepsEndWhenCut(bool shouldKeepEnd)
{
    keepsEndWhenCut = shouldKeepEnd;
    repaint();
}

void LCDButton::paintButton(juce::Graphics& g, bool, bool isButtonDown)
{
    // A disabled button cannot be pressed and must not look as if it could.
    const float strength = isEnabled() ? 1.0f : 0.35f;
    const auto bounds = getLocalBounds();
    g.setColour(LcdColours::ink.withMultipliedAlpha(strength));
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
    // When on or held, the text stays at full alpha even while disabled; only the block behind it
    // fades.
    g.setColour(textColour.withMultipliedAlpha(isButtonDown || getToggleState() ? 1.0f : strength));
    // The text box sits one pixel above the bounds, and a front-cut path leaves 4 pixels of margin
    // inside it.
    const auto area = bounds.toFloat().translated(0.0f, -1.0f);
    const auto text =
        keepsEndWhenCut ? LcdText::keepEnd(font, getButtonText(), area.getWidth() - 4.0f) : getButtonText();
    LcdText::draw(g, font, text, area, justification);
}
