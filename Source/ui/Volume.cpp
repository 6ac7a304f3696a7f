/*
 * Draws a filled right-triangle level wedge; setLevel stores any float and repaints, while paint
 * limits it to 0–1 and treats a non-finite level as empty.
 */
#include "ui/Volume.h"

#include "ui/LcdColours.h"

void Volume::setLevel(float newLevel)
{
    level = newLevel;
    repaint();
}

void Volume::paint(juce::Graphics& g)
{
    const float w = (float)getWidth();
    const float h = (float)getHeight();
    const float l = std::isfinite(level) ? juce::jlimit(0.0f, 1.0f, level) : 0.0f;
    g.setColour(LcdColours::ink);
    g.drawLine(0.0f, h, w, h, 2.0f);
    g.drawLine(w, h, w, 0.0f, 2.0f);
    g.drawLine(w, 0.0f, 0.0f, h);

    juce::Path wedge;
    wedge.addTriangle(0.0f, h, w * l, h, w * l, h - h * l);
    g.fillPath(wedge);
}
