/*
 * Maps scale requests onto the fixed STEPS ladder: nearestIndex finds the closest step, and
 * nearestStep, stepUp and stepDown work from it, kept at the ends. startScale tries the override,
 * then the remembered zoom, then desktopScale. Text settings pass through positiveNumber, so
 * unparsable or non-positive text counts as unset.
 */
#include "ui/UiScale.h"

#include <cmath>
#include <iterator>

namespace UiScale
{
namespace
{
/** A positive finite number from a setting's text, else 0. */
double positiveNumber(const juce::String& text) noexcept
{
    const auto trimmed = text.trim();
    // Only digits and dots pass, so a sign, an exponent or other text counts as unset.
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789."))
        return 0.0;
    const double value = trimmed.getDoubleValue();
    return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

int nearestIndex(double scale) noexcept
{
    if (!(scale > 0.0) || !std::isfinite(scale))
        return 0;
    int best = 0;
    for (int i = 1; i < (int)std::size(STEPS); ++i)
        if (std::abs(STEPS[i] - scale) < std::abs(STEPS[best] - scale))
            best = i;
    return best;
}
} // namespace

double nearestStep(double scale) noexcept
{
    return STEPS[nearestIndex(scale)];
}

double stepUp(double scale) noexcept
{
    return STEPS[juce::jmin(nearestIndex(scale) + 1, (int)std::size(STEPS) - 1)];
}

double stepDown(double scale) noexcept
{
    return STEPS[juce::jmax(nearestIndex(scale) - 1, 0)];
}

double desktopScale(const Sources& sources) noexcept
{
    if (sources.frameworkDisplayScale > 1.0 && std::isfinite(sources.frameworkDisplayScale))
        return sources.frameworkDisplayScale;
    if (const double dpi = positiveNumber(sources.xftDpi); dpi > 0.0)
        return dpi / 96.0;
    if (const double gdk = positiveNumber(sources.gdkScale); gdk > 0.0)
        return gdk;
    return 1.0;
}

double startScale(const Sources& sources) noexcept
{
    if (const double forced = positiveNumber(sources.environmentOverride); forced > 0.0)
        return nearestStep(forced);
    if (const double chosen = positiveNumber(sources.remembered); chosen > 0.0)
        return nearestStep(chosen);
    return nearestStep(desktopScale(sources));
}

int artSetFor(double scale) noexcept
{
    // Rounds up, so 1.25 draws from set 2 and 2.5 from set 3.
    return juce::jlimit(1, 3, (int)std::ceil(scale - 1.0e-9));
}

double largestFitting(double wanted, juce::Rectangle<int> screenArea, juce::Point<int> panelSize) noexcept
{
    // Steps ascend, so the last match is the largest; 1.0 is kept when even it does not fit.
    double fitting = STEPS[0];
    for (const double step : STEPS)
        if (step <= nearestStep(wanted) && panelSize.x * step <= screenArea.getWidth() &&
            panelSize.y * step <= screenArea.getHeight())
            fitting = step;
    return fitting;
}
} // namespace UiScale
