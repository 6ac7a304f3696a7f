#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The seek bar: an outlined strip with a diamond at the play position. The user drags the diamond
    and releases it to seek: the bar then sends "seek" and keeps showing the released position
    until the owner clears `seekPending` (when the engine has finished seeking).
*/
class TimeBar : public juce::Component, public juce::ActionBroadcaster
{
public:
    TimeBar();

    double getDragPosition() const noexcept { return dragPosition; }
    /** The play position (0-1); the bar repaints only when that moves the diamond on screen. */
    void setPlayPosition(float position);
    /** The engine is at the released position: the diamond follows the play position again. */
    void clearSeekPending();
    bool isDragging() const noexcept { return dragging; }
    bool isSeekPending() const noexcept { return seekPending; }
    /** The position the diamond is drawn at: the drag position while dragging or seeking, else the play position. */
    float getMarkerPosition() const noexcept;

    /** Where the diamond was when the bar last asked to be repainted (0-1). */
    float getShownPosition() const noexcept { return shownPosition; }

    /** Whether a press may start a drag (a tune is loaded); the playback engine's by default. */
    std::function<bool()> canSeek;

    // What a press, a drag to x and a release at x (pixels in the bar) do.
    void press();
    void dragTo(float x);
    void releaseAt(float x);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    float positionAt(float x) const noexcept;
    /** Repaints when the diamond is drawn elsewhere than it was last painted. */
    void showMarker();

    bool dragging = false;
    bool seekPending = false;
    float dragPosition = 0.0f;
    float playPosition = 0.0f;
    float shownPosition = -1.0f; // nothing asked for yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimeBar)
};
