#include "app/DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace DesktopScale
{
juce::String readXftDpi()
{
    // The resources a desktop sets with xrdb live in the root window's RESOURCE_MANAGER property:
    // lines of "name:\tvalue". A private connection keeps this apart from the framework's own.
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    juce::String dpi;
    if (const char* resources = XResourceManagerString(display))
    {
        for (const auto& line : juce::StringArray::fromLines(juce::String::fromUTF8(resources)))
            if (line.upToFirstOccurrenceOf(":", false, false).trim() == "Xft.dpi")
                dpi = line.fromFirstOccurrenceOf(":", false, false).trim();
    }
    XCloseDisplay(display);
    return dpi;
}

void capRepaintRate(double maxHz)
{
    // The framework hands its displays out read-only but keeps them as plain data of its own, which
    // its windows read when they move; only the rate changes here (it plays no part in comparing displays).
    auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
    for (auto& display : displays.displays)
        if (display.verticalFrequencyHz.value_or(0.0) <= 0.0 || *display.verticalFrequencyHz > maxHz)
            display.verticalFrequencyHz = maxHz;
}
} // namespace DesktopScale
