#pragma once

#include <juce_core/juce_core.h>

/** What the desktop says about its scale (read from the X server), and the repaint rate the framework takes from it. */
namespace DesktopScale
{
/** The Xft.dpi X resource as text ("192"), empty when it is not set or there is no X display. */
juce::String readXftDpi();

/** The panel's pictures a second at most: the display's ticks (MainContentComponent::refreshRate). */
constexpr double maxRepaintHz = 25.0;

/**
    Caps the refresh rate the framework reads for every display at `maxHz`; a display that reports
    none (virtual, remote and nested X servers) counts as above it. The framework paints each window
    only on a timer of its own, at its display's rate (100 Hz where none is reported, 144 on fast
    screens), and every beat wakes its timer thread (three times) and the message thread, also while
    nothing changes. The rate is read in one place: when a window is created, moves, resizes or the
    pointer enters it. The displays themselves are read again only when the global scale changes
    (a zoom: call this after it, before the window's new bounds) or the desktop's DPI setting does
    (not followed: the display's own rate returns until the next zoom). A change shows within one
    beat (40 ms at 25 Hz); right after a dialog closes, the screen shows the dialog where it covered
    the panel until that beat.
*/
void capRepaintRate(double maxHz = maxRepaintHz);
} // namespace DesktopScale
