#include "export/TuningOptions.h"

#include "engine/PlaybackEngine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
/** A clock in Hz as the engine's 32-bit field takes it: limited, then truncated to whole Hz. */
uint32_t wholeHz(double hz) noexcept
{
    return std::isfinite(hz) ? uint32_t(std::clamp(hz, 0.0, 4294967295.0)) : 0u;
}
} // namespace

// Columns: key, caption, unit, decimals shown (fewest, most), set from the log in "as recorded"
// timing, range, field; then the engine setter and getter.
// clang-format off
const TuningOptions::Option TuningOptions::OPTIONS[NUM_OPTIONS] = {
    { "--ym-level",           "YM Level",            "",   2, 3, false, 0.0,       2.0,       &TuningOptions::ymLevel,
      [](PlaybackEngine& e, double v) { e.setYmLevel(float(v)); },
      [](const PlaybackEngine& e) { return double(e.getYmLevel()); } },
    { "--ym-clock",           "YM Clock",            "Hz", 0, 0, true,  7000000.0, 8000000.0, &TuningOptions::ymClock,
      [](PlaybackEngine& e, double v) { e.setYmClock(wholeHz(v)); },
      [](const PlaybackEngine& e) { return double(e.getYmClock()); } },
    { "--ladder-fx-threshold", "Ladder FX Threshold", "",   4, 5, false, 0.0,       0.1,       &TuningOptions::ladderFXThreshold,
      [](PlaybackEngine& e, double v) { e.setLadderFXThreshold(std::abs(v)); },
      [](const PlaybackEngine& e) { return std::abs(e.getLadderFXThreshold()); } },
    { "--ladder-fx-offset",   "Ladder FX Offset",    "",   3, 4, false, 0.0,       0.1,       &TuningOptions::ladderFXOffset,
      [](PlaybackEngine& e, double v) { e.setLadderFXOffset(v); },
      [](const PlaybackEngine& e) { return e.getLadderFXOffset(); } },
    { "--quantizer",          "Quantizer",           "",   0, 1, false, 16.0,      8192.0,    &TuningOptions::quantizer,
      [](PlaybackEngine& e, double v) { e.setQuantizer(v); },
      [](const PlaybackEngine& e) { return e.getQuantizer(); } },
    { "--sn-level",           "SN Level",            "",   2, 3, false, 0.0,       2.0,       &TuningOptions::snLevel,
      [](PlaybackEngine& e, double v) { e.setSnLevel(float(v)); },
      [](const PlaybackEngine& e) { return double(e.getSnLevel()); } },
    { "--sn-clock",           "SN Clock",            "Hz", 0, 0, true,  3000000.0, 4000000.0, &TuningOptions::snClock,
      [](PlaybackEngine& e, double v) { e.setSnClock(wholeHz(v)); },
      [](const PlaybackEngine& e) { return double(e.getSnClock()); } },
    { "--main-level",         "Main Level",          "",   2, 3, false, 0.0,       2.0,       &TuningOptions::mainLevel,
      [](PlaybackEngine& e, double v) { e.setMainLevel(float(v)); },
      [](const PlaybackEngine& e) { return double(e.getMainLevel()); } },
    { "--vgm-rate",           "VGM Rate",            "Hz", 0, 1, true,  22050.0,   88200.0,   &TuningOptions::vgmRate,
      [](PlaybackEngine& e, double v) { e.setVgmRate(v); },
      [](const PlaybackEngine& e) { return e.getVgmRate(); } },
    { "--filter-cutoff-freq", "Filter Cutoff Freq",  "Hz", 1, 1, false, 50.0,      10000.0,   &TuningOptions::filterCutoffHz,
      [](PlaybackEngine& e, double v) { e.setFilterCutoff(v); },
      [](const PlaybackEngine& e) { return e.getFilterCutoff(); } },
};
// clang-format on

const TuningOptions::Option* TuningOptions::findOption(const char* key) noexcept
{
    for (const auto& option : OPTIONS)
        if (juce::String(option.key).equalsIgnoreCase(key))
            return &option;
    return nullptr;
}

juce::String TuningOptions::Option::formatNumber(double value) const
{
    if (maximumDecimals <= 0)
        return juce::String(std::llround(value));
    const auto text = juce::String(value, maximumDecimals);
    const int point = text.indexOfChar('.');
    if (point < 0)
        return text;
    int end = text.length();
    while (end > point + 1 + minimumDecimals && text[end - 1] == '0')
        --end;
    if (end == point + 1)
        --end; // no decimals left: no point either
    return text.substring(0, end);
}

juce::String TuningOptions::Option::formatValue(double value) const
{
    return juce::String(unit).isEmpty() ? formatNumber(value) : formatNumber(value) + " " + unit;
}

void TuningOptions::applyTo(PlaybackEngine& engine) const
{
    // The clocks and log rate given here are the fixed ones: "as recorded" is set aside while they are set.
    engine.setAsRecorded(false);
    for (const auto& option : OPTIONS)
        option.applyTo(engine, this->*option.field);
    engine.setAsRecorded(asRecorded);
}

TuningOptions TuningOptions::readFrom(const PlaybackEngine& engine)
{
    TuningOptions tuning;
    for (const auto& option : OPTIONS)
        tuning.*option.field = option.readFrom(engine);
    // The settings, not the values one tune uses: in "as recorded" timing, the fixed ones set aside.
    tuning.asRecorded = engine.isAsRecorded();
    tuning.ymClock = engine.getFixedYmClock();
    tuning.snClock = engine.getFixedSnClock();
    tuning.vgmRate = engine.getFixedVgmRate();
    return tuning;
}
