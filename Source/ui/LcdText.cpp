/*
 * Places LCD text at rounded pixel positions: text that fits is positioned by hand from the
 * justification flags and drawn top-left in a box on whole pixels, while text too wide falls back
 * to JUCE's drawing; keepEnd trims from the front, and the look-and-feel routes labels through the
 * same drawing.
 */
#include "ui/LcdText.h"

namespace LcdText
{
void draw(juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
          juce::Justification justification, bool useEllipsesIfTooBig)
{
    const float width = font.getStringWidthFloat(text);
    g.setFont(font);
    // Manual placement is only for text that fits; wider text goes to JUCE's justification
    // unchanged.
    if (width > area.getWidth())
    {
        g.drawText(text, area, justification, useEllipsesIfTooBig); // cut with an ellipsis
        return;
    }
    float x = area.getX();
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        x = area.getCentreX() - width * 0.5f;
    else if (justification.testFlags(juce::Justification::right))
        x = area.getRight() - width;
    float y = area.getY();
    if (justification.testFlags(juce::Justification::verticallyCentred))
        y = area.getCentreY() - font.getHeight() * 0.5f;
    else if (justification.testFlags(juce::Justification::bottom))
        y = area.getBottom() - font.getHeight();
    // Width 37.4 centred in a 100-wide box at x 0 gives x 31.3, rounded to 31; the box is
    // ceil(37.4) + 1 = 39 wide so the last glyph is not cut.
    const juce::Rectangle<float> line(std::round(x), std::round(y), std::ceil(width) + 1.0f, font.getHeight());
    g.drawText(text, line, juce::Justification::topLeft, false);
}

juce::String keepEnd(const juce::Font& font, const juce::String& text, float width)
{
    if (font.getStringWidthFloat(text) <= width)
        return text;
    const juce::String ellipsis("...");
    // Drops one more leading character per step and measures "..." plus the rest, so the first fit
    // keeps the longest end; if nothing fits only the ellipsis remains.
    for (int start = 1; start < text.length(); ++start)
    {
        const auto cut = ellipsis + text.substring(start);
        if (font.getStringWidthFloat(cut) <= width)
            return cut;
    }
    return ellipsis;
}

void LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    if (label.isBeingEdited())
        return;
    const auto font = getLabelFont(label);
    const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()).toFloat();
    g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(label.isEnabled() ? 1.0f : 0.5f));
    if (font.getStringWidthFloat(label.getText()) > textArea.getWidth())
    {
        // Too long for one line at full width: squeeze it like any label.
        g.setFont(font);
        g.drawFittedText(label.getText(), textArea.toNearestInt(), label.getJustificationType(), 1,
                         label.getMinimumHorizontalScale());
        return;
    }
    draw(g, font, label.getText(), textArea, label.getJustificationType(), false);
}
} // namespace LcdText
