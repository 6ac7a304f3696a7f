#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    How large the panel is drawn: one panel pixel becomes `scale` screen pixels. The scale steps
    through a fixed ladder; the art set (1x, 2x, 3x pictures) is the smallest one at least as dense
    as the scale, so pictures are only ever scaled down.
*/
namespace UiScale
{
// clang-format off
constexpr double STEPS[] = { 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };
// clang-format on

/** The step nearest to `scale`; anything not a positive number is 1. */
double nearestStep(double scale) noexcept;

/** The next step up or down the ladder from `scale`'s nearest step, kept at the ends. */
double stepUp(double scale) noexcept;
double stepDown(double scale) noexcept;

/** Where the scale at start can come from, most wanted first. Texts as found ("192", "2"); empty when unset. */
struct Sources
{
    juce::String environmentOverride; // KELVANE_SCALE
    juce::String remembered;          // the zoom a person chose last time
    double frameworkDisplayScale = 1.0;
    juce::String xftDpi;   // the Xft.dpi X resource, in dots per inch (96 is 1x)
    juce::String gdkScale; // GDK_SCALE
};

/** The desktop's own scale: the framework's display scale when it knows one, else Xft.dpi ÷ 96, else GDK_SCALE. */
double desktopScale(const Sources& sources) noexcept;

/** The scale at start: KELVANE_SCALE, else the remembered zoom, else the desktop's scale; as a step. */
double startScale(const Sources& sources) noexcept;

/** The art set to draw from at `scale`: 1, 2 or 3. */
int artSetFor(double scale) noexcept;

/** The largest step not above `wanted` at which a panel of `panelSize` fits `screenArea` (both in screen pixels). */
double largestFitting(double wanted, juce::Rectangle<int> screenArea, juce::Point<int> panelSize) noexcept;
} // namespace UiScale
