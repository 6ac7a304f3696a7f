#include "ui/TimeBar.h"

#include "engine/PlaybackEngine.h"
#include "ui/LcdColours.h"

TimeBar::TimeBar() : canSeek([] { return PlaybackEngine::getInstance().hasTune(); }) {}

float TimeBar::getMarkerPosition() const noexcept
{
    return (dragging || seekPending) ? dragPosition : playPosition;
}

void TimeBar::setPlayPosition(float position)
{
    playPosition = position;
    showMarker();
}

void TimeBar::clearSeekPending()
{
    seekPending = false;
    showMarker();
}

void TimeBar::showMarker()
{
    // A long tune moves the diamond well under a pixel a tick (7 minutes over 277 px: 0.03 px at 25
    // ticks a second): it repaints once it has moved an eighth of a panel pixel, under half a screen
    // pixel at every zoom up to 3x, so it still glides.
    constexpr float smallestStepPixels = 0.125f;
    const float marker = getMarkerPosition();
    if (std::abs(marker - shownPosition) * (float)getWidth() < smallestStepPixels)
        return;
    shownPosition = marker;
    repaint();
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
    showMarker();
}

void TimeBar::releaseAt(float x)
{
    if (!dragging)
        return;
    dragPosition = positionAt(x);
    sendActionMessage("seek");
    dragging = false;
    seekPending = true;
    showMarker();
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
