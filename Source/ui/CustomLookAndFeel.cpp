/*
 * Overrides only the image-button drawing of LookAndFeel_V2. The image is stretched into the
 * button's image rectangle and drawn at imageOpacity unless the overlay is opaque, then tinted
 * through its alpha unless the overlay is transparent.
 */
#include "ui/CustomLookAndFeel.h"

void CustomLookAndFeel::drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                        int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                        juce::ImageButton&)
{
    const auto transform = juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit(image->getBounds().toFloat(),
                                                  juce::Rectangle<int>(imageX, imageY, imageW, imageH).toFloat());
    if (!overlayColour.isOpaque())
    {
        g.setOpacity(imageOpacity);
        g.drawImageTransformed(*image, transform, false);
    }
    if (!overlayColour.isTransparent())
    {
        g.setColour(overlayColour);
        // Passing true fills with the overlay colour only where the image has alpha, so the
        // frame's shape stays.
        g.drawImageTransformed(*image, transform, true);
    }
}
