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

// clang-format off
const TuningOptions::Option TuningOptions::OPTIONS[NUM_OPTIONS] = {
    { "--ym-level",            "YM Level",            0.0,       2.0,       &TuningOptions::ymLevel,
      [](PlaybackEngine& e, double v) { e.setYmLevel(float(v)); },
      [](const PlaybackEngine& e) { return double(e.getYmLevel()); } },
    { "--ym-clock",            "YM Clock",            7000000.0, 8000000.0, &TuningOptions::ymClock,
      [](PlaybackEngine& e, double v) { e.setYmClock(wholeHz(v)); },
      [](const PlaybackEngine& e) { return double(e.getYmClock()); } },
    { "--ladder-fx-threshold", "Ladder FX Threshold", 0.0,       0.1,       &TuningOptions::ladderFXThreshold,
      [](PlaybackEngine& e, double v) { e.setLadderFXThreshold(std::abs(v)); },
      [](const PlaybackEngine& e) { return std::abs(e.getLadderFXThreshold()); } },
    { "--ladder-fx-offset",    "Ladder FX Offset",    0.0,       0.1,       &TuningOptions::ladderFXOffset,
      [](PlaybackEngine& e, double v) { e.setLadderFXOffset(v); },
      [](const PlaybackEngine& e) { return e.getLadderFXOffset(); } },
    { "--quantizer",           "Quantizer",           16.0,      8192.0,    &TuningOptions::quantizer,
      [](PlaybackEngine& e, double v) { e.setQuantizer(v); },
      [](const PlaybackEngine& e) { return e.getQuantizer(); } },
    { "--sn-level",            "SN Level",            0.0,       2.0,       &TuningOptions::snLevel,
      [](PlaybackEngine& e, double v) { e.setSnLevel(float(v)); },
      [](const PlaybackEngine& e) { return double(e.getSnLevel()); } },
    { "--sn-clock",            "SN Clock",            3000000.0, 4000000.0, &TuningOptions::snClock,
      [](PlaybackEngine& e, double v) { e.setSnClock(wholeHz(v)); },
      [](const PlaybackEngine& e) { return double(e.getSnClock()); } },
    { "--main-level",          "Main Level",          0.0,       2.0,       &TuningOptions::mainLevel,
      [](PlaybackEngine& e, double v) { e.setMainLevel(float(v)); },
      [](const PlaybackEngine& e) { return double(e.getMainLevel()); } },
    { "--vgm-rate",            "VGM Rate",            22050.0,   88200.0,   &TuningOptions::vgmRate,
      [](PlaybackEngine& e, double v) { e.setVgmRate(v); },
      [](const PlaybackEngine& e) { return e.getVgmRate(); } },
    { "--filter-cutoff-freq",  "Filter Cutoff Freq",  50.0,      10000.0,   &TuningOptions::filterCutoffHz,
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

void TuningOptions::applyTo(PlaybackEngine& engine) const
{
    for (const auto& option : OPTIONS)
        option.applyTo(engine, this->*option.field);
}

TuningOptions TuningOptions::readFrom(const PlaybackEngine& engine)
{
    TuningOptions tuning;
    for (const auto& option : OPTIONS)
        tuning.*option.field = option.readFrom(engine);
    return tuning;
}
