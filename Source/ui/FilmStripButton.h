#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A toggle button drawn from a two-frame strip: the off look in the upper frame, the on (or held
    down) look in the lower one. It sizes itself to one frame (panel pixels; a strip from a denser art
    set has proportionally larger frames).
*/
class FilmStripButton : public juce::ImageButton
{
public:
    FilmStripButton(const juce::Image& filmStrip, int frameWidth, int frameHeight);
    /** A button drawn from an embedded strip ("play_button_png") of the art set chosen when it paints. */
    FilmStripButton(const char* resourceName, int frameWidth, int frameHeight);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    const char* resourceName = nullptr;
    int frameWidth, frameHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilmStripButton)
};
