#include "ui/FilmStripButton.h"

FilmStripButton::FilmStripButton(const juce::Image& filmStrip, int frameWidth, int frameHeight)
{
    setClickingTogglesState(true);
    juce::Image off, on;
    if (filmStrip.isValid())
    {
        // A frame wider or taller than the strip is cut to what the strip holds.
        const auto strip = filmStrip.getBounds();
        off = filmStrip.getClippedImage(strip.getIntersection({0, 0, frameWidth, frameHeight}));
        on = filmStrip.getClippedImage(strip.getIntersection({0, frameHeight, frameWidth, frameHeight}));
    }
    const auto none = juce::Colours::transparentBlack;
    setImages(true, false, true, off, 1.0f, none, off, 1.0f, none, on, 1.0f, none, 0.0f);
}
