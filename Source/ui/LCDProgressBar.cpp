/*
 * Draws the value twice: white text inside the outline, then, clipped to the filled width, a white
 * block with the same text in inverse ink, so the label changes colour exactly where the fill
 * ends.
 */
#include "ui/LCDProgressBar.h"

#include "ui/Assets.h"
#include "ui/LcdColours.h"
#include "ui/LcdText.h"

LCDProgressBar::LCDProgressBar() : font(Assets::lcdFont()) {}

void LCDProgressBar::setValue(float newValue)
{
    value = newValue;
    repaint();
}

juce::String LCDProgressBar::labelFor(float v)
{
    // 0.5 becomes "50.00%" and 1.0 becomes "100.00%".
    return juce::String::formatted("%3.2f", (double)(v * 100.0f)) + "%";
}

void LCDProgressBar::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto textArea = bounds.translated(0.0f, -1.0f);
    const auto label = labelFor(value);

    g.setColour(LcdColours::ink);
    g.drawRect(bounds, 1.0f);
    LcdText::draw(g, font, label, textArea, juce::Justification::horizontallyCentred);

    // Limited in float first: a value far outside 0-1 (or NaN) must not overflow the conversion.
    const float fraction = std::isfinite(value) ? juce::jlimit(0.0f, 1.0f, value) : 0.0f;
    // A 200 px bar at 0.25 fills 50 px.
    const int filledWidth = (int)((float)getWidth() * fraction);
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(0, 0, filledWidth, getHeight());
    g.fillRect(bounds);
    g.setColour(LcdColours::inverseInk);
    LcdText::draw(g, font, label, textArea, juce::Justification::horizontallyCentred);
}
