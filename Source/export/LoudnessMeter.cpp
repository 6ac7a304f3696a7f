#include "export/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace
{
// Integrated loudness and loudness range; the histogram keeps the memory bounded.
constexpr int LOUDNESS_MODE = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
} // namespace

struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State()
    {
        if (meter != nullptr)
            ebur128_destroy(&meter);
    }
};

double Loudness::peakDb() const
{
    return peak > 1.0e-10 ? 20.0 * std::log10(peak) : -200.0;
}

juce::String Loudness::describe() const
{
    if (!measured)
        return "not measured";
    const auto peakText = juce::String(peakDb(), 2) + " " + peakUnit();
    if (!hasIntegrated)
        return "silent, peak " + peakText;
    return juce::String(integratedLufs, 2) + " LUFS, LRA " + juce::String(rangeLu, 2) + " LU, peak " + peakText;
}

juce::String Loudness::describeShort() const
{
    if (!measured)
        return {};
    if (!hasIntegrated)
        return "SILENT";
    return juce::String(integratedLufs, 1) + " LUFS  " + juce::String(peakDb(), 1) + " " + peakUnit();
}

juce::String Loudness::toText() const
{
    if (!measured)
        return "-";
    return (hasIntegrated ? juce::String(integratedLufs, 4) : juce::String("-")) + " " + juce::String(rangeLu, 4) +
           " " + juce::String(peak, 6) + (peakIsTrue ? "" : " sample");
}

Loudness Loudness::fromText(const juce::String& text)
{
    Loudness result;
    const auto parts = juce::StringArray::fromTokens(text, " ", "");
    if (parts.size() != 3 && !(parts.size() == 4 && parts[3] == "sample"))
        return result;
    result.measured = true;
    result.hasIntegrated = parts[0] != "-";
    result.integratedLufs = result.hasIntegrated ? parts[0].getDoubleValue() : 0.0;
    result.rangeLu = parts[1].getDoubleValue();
    result.peak = parts[2].getDoubleValue();
    result.peakIsTrue = parts.size() == 3;
    return result;
}

LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate, bool withTruePeak)
    : state(std::make_unique<State>()), channels(numChannels), truePeak(withTruePeak)
{
    state->meter = ebur128_init(unsigned(numChannels), (unsigned long)std::lround(sampleRate), LOUDNESS_MODE);
    if (truePeak)
        truePeakScanner = std::make_unique<TruePeakScanner>(numChannels, sampleRate);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::addPlanes(const float* const* planes, int numFrames)
{
    if (state->meter == nullptr || numFrames <= 0)
        return;
    interleaved.resize(size_t(numFrames) * size_t(channels));
    for (int c = 0; c < channels; ++c)
    {
        const float* plane = planes[c];
        float* out = interleaved.data() + c;
        for (int i = 0; i < numFrames; ++i, out += channels)
            *out = plane[i];
    }
    addInterleaved(interleaved.data(), numFrames);
}

void LoudnessMeter::addInterleaved(const float* frames, int numFrames)
{
    if (state->meter == nullptr || numFrames <= 0)
        return;
    ebur128_add_frames_float(state->meter, frames, size_t(numFrames));
    framesAdded += numFrames;
    if (truePeakScanner != nullptr)
        truePeakScanner->addInterleaved(frames, numFrames);
    else
        samplePeak = TruePeakScanner::highestMagnitude(frames, size_t(numFrames) * size_t(channels), samplePeak);
}

Loudness LoudnessMeter::getResult() const
{
    Loudness result;
    if (state->meter == nullptr || framesAdded == 0)
        return result;
    result.measured = true;
    double value = 0.0;
    if (ebur128_loudness_global(state->meter, &value) == EBUR128_SUCCESS && std::isfinite(value))
    {
        result.hasIntegrated = true;
        result.integratedLufs = value;
    }
    if (ebur128_loudness_range(state->meter, &value) == EBUR128_SUCCESS && std::isfinite(value))
        result.rangeLu = value;
    result.peakIsTrue = truePeak;
    result.peak = truePeakScanner != nullptr ? truePeakScanner->getPeak() : double(samplePeak);
    return result;
}

Loudness LoudnessMeter::combine(const std::vector<const LoudnessMeter*>& meters)
{
    Loudness result;
    std::vector<ebur128_state*> states;
    for (const auto* meter : meters)
    {
        if (meter == nullptr || meter->state->meter == nullptr || meter->framesAdded == 0)
            continue;
        states.push_back(meter->state->meter);
        const auto single = meter->getResult();
        result.peak = std::max(result.peak, single.peak);
        result.peakIsTrue = result.peakIsTrue && single.peakIsTrue;
    }
    if (states.empty())
        return result;
    result.measured = true;
    double value = 0.0;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
    {
        result.hasIntegrated = true;
        result.integratedLufs = value;
    }
    if (ebur128_loudness_range_multiple(states.data(), states.size(), &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        result.rangeLu = value;
    return result;
}
