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

/** A private copy of an embedded PNG (for components that must not share image data). */
juce::Image uniqueImage(const char* resourceName);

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
