/*
 * Turns the slider's value into one frame of a top-to-bottom film strip and scales that frame over
 * the whole knob; with a resource name the art is fetched on every paint, otherwise the stored
 * image is drawn at scale 1.
 */
#include "ui/FilmStripKnob.h"

#include "ui/Assets.h"

FilmStripKnob::FilmStripKnob(juce::Image strip, int frames, int width, int height)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), numFrames(frames), frameWidth(width),
      frameHeight(height), filmStrip(std::move(strip))
{
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

FilmStripKnob::FilmStripKnob(const char* resource, int frames, int width, int height)
    : FilmStripKnob(juce::Image(), frames, width, height)
{
    resourceName = resource;
}

int FilmStripKnob::getFrameIndex() const
{
    const double span = getMaximum() - getMinimum();
    if (span <= 0.0)
        return 0;
    // Range 0-10 with 101 frames: value 2.55 maps to 25.5 and shows frame 25; the clamp holds
    // out-of-range values inside the strip.
    const double frame = (getValue() - getMinimum()) / span * (double)(numFrames - 1);
    return juce::jlimit(0, juce::jmax(0, numFrames - 1), (int)frame);
}

void FilmStripKnob::paint(juce::Graphics& g)
{
    const auto strip = resourceName != nullptr ? Assets::art(resourceName) : Assets::Art{filmStrip, 1};
    Assets::drawArt(g, strip, {0, getFrameIndex() * frameHeight, frameWidth, frameHeight}, getLocalBounds());
}
