#pragma once

#include <juce_core/juce_core.h>

/** What the desktop says about its scale (read from the X server), and the repaint rate the framework takes from it. */
namespace DesktopScale
{
/** The Xft.dpi X resource as text ("192"), empty when it is not set or there is no X display. */
juce::String readXftDpi();

/** The panel's pictures a second at most: the display ticks at 25, knobs follow the mouse at 50. */
constexpr double maxRepaintHz = 50.0;

/**
    Caps the refresh rate the framework reads for every display at `maxHz`; a display that reports
    none (virtual, remote and nested X servers) counts as above it. The framework repaints each
    window on a timer at its display's rate (100 Hz where none is reported, 144 on fast screens),
    and every beat wakes its timer thread and the message thread, also while nothing changes.
    It reads the rates again when the displays are refreshed (a zoom, a screen change) and a window
    moves or resizes: call this after each refresh, before the window's new bounds.
*/
void capRepaintRate(double maxHz = maxRepaintHz);
} // namespace DesktopScale
