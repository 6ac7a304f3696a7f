#include "app/DesktopScale.h"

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
} // namespace DesktopScale
