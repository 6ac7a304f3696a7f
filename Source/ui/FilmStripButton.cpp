#include "ui/FilmStripButton.h"

#include "ui/Assets.h"

FilmStripButton::FilmStripButton(const juce::Image& filmStrip, int width, int height)
    : frameWidth(width), frameHeight(height)
{
    setClickingTogglesState(true);
    juce::Image off, on;
    if (filmStrip.isValid())
    {
        // A frame wider or taller than the strip is cut to what the strip holds.
        const auto strip = filmStrip.getBounds();
        off = filmStrip.getClippedImage(strip.getIntersection({0, 0, width, height}));
        on = filmStrip.getClippedImage(strip.getIntersection({0, height, width, height}));
    }
    const auto none = juce::Colours::transparentBlack;
    setImages(true, false, true, off, 1.0f, none, off, 1.0f, none, on, 1.0f, none, 0.0f);
}

FilmStripButton::FilmStripButton(const char* resource, int width, int height)
    : FilmStripButton(Assets::art(resource).image.rescaled(1, 1), width, height)
{
    // The 1x1 stand-in only keeps the base class's image state valid; painting reads the strip.
    resourceName = resource;
    setSize(width, height);
}

void FilmStripButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (resourceName == nullptr)
    {
        juce::ImageButton::paintButton(g, highlighted, down);
        return;
    }
    // As the image button draws a frame: unscaled, centred, the lower frame when held or toggled.
    const auto art = Assets::art(resourceName);
    const auto strip = juce::Rectangle<int>(art.image.getWidth(), art.image.getHeight()) / art.scale;
    const bool useDown = isEnabled() && (down || getToggleState());
    const auto frame = strip.getIntersection({0, useDown ? frameHeight : 0, frameWidth, frameHeight});
    if (frame.isEmpty())
        return;
    const juce::Rectangle<int> dest((getWidth() - frame.getWidth()) / 2, (getHeight() - frame.getHeight()) / 2,
                                    frame.getWidth(), frame.getHeight());
    Assets::drawArt(g, art, frame, dest);
}
