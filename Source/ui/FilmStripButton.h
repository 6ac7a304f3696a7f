#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A toggle button drawn from a two-frame strip: the off look in the upper frame, the on (or held
    down) look in the lower one. It sizes itself to one frame.
*/
class FilmStripButton : public juce::ImageButton
{
public:
    FilmStripButton(const juce::Image& filmStrip, int frameWidth, int frameHeight);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilmStripButton)
};
