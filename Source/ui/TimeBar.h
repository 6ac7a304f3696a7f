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
    void setPlayPosition(float position) noexcept { playPosition = position; }
    void clearSeekPending() noexcept { seekPending = false; }
    bool isDragging() const noexcept { return dragging; }
    bool isSeekPending() const noexcept { return seekPending; }
    /** The position the diamond is drawn at: the drag position while dragging or seeking, else the play position. */
    float getMarkerPosition() const noexcept;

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

    bool dragging = false;
    bool seekPending = false;
    float dragPosition = 0.0f;
    float playPosition = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimeBar)
};
