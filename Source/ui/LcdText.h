#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Text on the LCD, kept on whole pixels. The pixel faces are made so that their glyphs land on
    the pixel grid at the panel's sizes; centring a line in a box would otherwise put it half a
    pixel off whenever the free space is odd, and every glyph would smear over two columns.
*/
namespace LcdText
{
/** Draws one line like Graphics::drawText (same justification and ellipsis) at a whole-pixel origin. */
void draw(juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
          juce::Justification justification, bool useEllipsesIfTooBig = true);

/** `text` when it fits `width`, else "..." and as much of its end as fits (a path keeps its last folders). */
juce::String keepEnd(const juce::Font& font, const juce::String& text, float width);

/** Draws labels through `draw`: the display's labels stay on the pixel grid too. */
class LookAndFeel : public juce::LookAndFeel_V2
{
public:
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
};
} // namespace LcdText
