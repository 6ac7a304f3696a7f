#include "ui/TimeBar.h"

#include "engine/PlaybackEngine.h"
#include "ui/LcdColours.h"

TimeBar::TimeBar() : canSeek([] { return PlaybackEngine::getInstance().hasTune(); }) {}

float TimeBar::getMarkerPosition() const noexcept
{
    return (dragging || seekPending) ? dragPosition : playPosition;
}

float TimeBar::positionAt(float x) const noexcept
{
    const float width = (float)getWidth();
    return width > 0.0f ? juce::jlimit(0.0f, 1.0f, x / width) : 0.0f;
}

void TimeBar::press()
{
    if (canSeek && canSeek())
        dragging = true;
}

void TimeBar::dragTo(float x)
{
    if (!dragging)
        return;
    dragPosition = positionAt(x);
    repaint();
}

void TimeBar::releaseAt(float x)
{
    if (!dragging)
        return;
    dragPosition = positionAt(x);
    sendActionMessage("seek");
    dragging = false;
    seekPending = true;
    repaint();
}

void TimeBar::mouseDown(const juce::MouseEvent&)
{
    press();
}

void TimeBar::mouseDrag(const juce::MouseEvent& e)
{
    dragTo(e.position.x);
}

void TimeBar::mouseUp(const juce::MouseEvent& e)
{
    releaseAt(e.position.x);
}

void TimeBar::paint(juce::Graphics& g)
{
    const float width = (float)getWidth();
    const float height = (float)getHeight();
    g.setColour(LcdColours::ink);
    g.drawRect(getLocalBounds().toFloat(), 1.0f);

    juce::Path diamond;
    diamond.addPolygon({width * getMarkerPosition(), height * 0.5f}, 4, height * 0.5f, 0.0f);
    g.fillPath(diamond);
}
