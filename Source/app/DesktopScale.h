#pragma once

#include <juce_core/juce_core.h>

/** What the desktop says about its scale, read from the X server. */
namespace DesktopScale
{
/** The Xft.dpi X resource as text ("192"), empty when it is not set or there is no X display. */
juce::String readXftDpi();
} // namespace DesktopScale
