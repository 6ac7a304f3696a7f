#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The front panel's look and feel: LookAndFeel_V2 everywhere, except that image buttons keep full
    opacity when disabled (the mute buttons are disabled while a channel is soloed and must still
    show their lit frame).
*/
class CustomLookAndFeel : public juce::LookAndFeel_V2
{
public:
    void drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                         const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button) override;
};
