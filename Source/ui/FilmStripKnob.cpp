#include "ui/FilmStripKnob.h"

FilmStripKnob::FilmStripKnob(juce::Image strip, int frames, int width, int height)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), numFrames(frames), frameWidth(width),
      frameHeight(height), filmStrip(std::move(strip))
{
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

int FilmStripKnob::getFrameIndex() const
{
    const double span = getMaximum() - getMinimum();
    if (span <= 0.0)
        return 0;
    const double frame = (getValue() - getMinimum()) / span * (double)(numFrames - 1);
    return juce::jlimit(0, juce::jmax(0, numFrames - 1), (int)frame);
}

void FilmStripKnob::paint(juce::Graphics& g)
{
    if (!filmStrip.isValid())
        return;
    g.drawImage(filmStrip, 0, 0, getWidth(), getHeight(), 0, getFrameIndex() * frameHeight, frameWidth, frameHeight);
}
