#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The front panel's embedded pictures and fonts (Source/GUI/Output, Source/GUI/Fonts), looked up
    by resource name. A missing resource gives an invalid image or the default typeface, so the
    panel degrades to plain drawing instead of failing.
*/
namespace Assets
{
/** The image of an embedded PNG, decoded once through the image cache. */
juce::Image image(const char* resourceName);

/** A picture of the panel from one art set: `scale` image pixels for each panel pixel. */
struct Art
{
    juce::Image image;
    int scale = 1;
};

/** The densest art set embedded (1x, 2x and 3x sets: "panel_png", "panel_2x_png", "panel_3x_png"). */
constexpr int maxArtScale = 3;

/** Chooses the art set the panel draws from (message thread): 1, 2 or 3. */
void setArtScale(int scale) noexcept;
int getArtScale() noexcept;

/**
    A panel picture ("panel_png") from the chosen set, or from the densest less dense set that has it,
    decoded once and kept: the panel draws it scaled down (or 1:1), never up, where it can.
*/
Art art(const char* resourceName);

/** Draws the part `source` of a picture, in panel pixels, into `dest` (panel pixels too). */
void drawArt(juce::Graphics& g, const Art& art, juce::Rectangle<int> source, juce::Rectangle<int> dest);

/** The pixel face of the LCD texts; the font the display and its widgets use at height 13. */
juce::Font lcdFont();

/** The face of the track title, at height 14. */
juce::Font titleFont();

/** Resource names of the ten channel strips, by channel index 0-9. */
struct StripArt
{
    const char* scope;
    const char* mute;
    const char* solo;
};
extern const StripArt STRIP_ART[10];
} // namespace Assets
