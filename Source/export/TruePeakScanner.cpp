#include "export/TruePeakScanner.h"
#include "export/WiderVectors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
constexpr int FILTER_TAPS = 49; // libebur128's interpolation filter
} // namespace

namespace
{
/** Eight floats: one AVX register, or two SSE registers on processors without AVX. */
typedef float Floats8 __attribute__((vector_size(32)));

/** The highest |x| over `Count` floats (at least 8), as one scalar: loads of eight, the last one
    overlapping the one before it. */
template <int Count> inline __attribute__((always_inline)) float windowMagnitude(const float* values)
{
    static_assert(Count >= 8, "a window spans at least one load");
    Floats8 highest, lowest;
    std::memcpy(&highest, values, sizeof highest);
    lowest = highest;
    for (int at = 8; at < Count; at += 8)
    {
        Floats8 value;
        std::memcpy(&value, values + std::min(at, Count - 8), sizeof value);
        highest = highest > value ? highest : value;
        lowest = lowest < value ? lowest : value;
    }
    Floats8 magnitude = highest > -lowest ? highest : -lowest;
    typedef int Ints8 __attribute__((vector_size(32)));
    for (const Ints8 swap :
         {Ints8{4, 5, 6, 7, 0, 1, 2, 3}, Ints8{2, 3, 0, 1, 6, 7, 4, 5}, Ints8{1, 0, 3, 2, 5, 4, 7, 6}})
    {
        const Floats8 other = __builtin_shuffle(magnitude, swap);
        magnitude = magnitude > other ? magnitude : other;
    }
    return magnitude[0];
}

/**
    The highest of `peak` and |y| over the points between the samples: y of phase p at sample i is
    the sum over k of coefficients[p][k] × block[i − k], added in the order of k from zero (so
    every point is the same float whatever the vector width). Sixteen outputs of each phase are
    summed at once in registers while the taps go by. `block` has Delays − 1 samples of history
    before it.

    A window of sixteen outputs is skipped when none of its points can exceed the peak found so
    far: |y| ≤ (sum over k of |coefficients[p][k]|) × (the highest |x| the window's taps read),
    and the float sum exceeds the exact one by at most 25 roundings (1.5e-6 of that bound), so
    `windowGain`, the largest phase's sum of |coefficients| raised by 1e-5, makes the test strict.
    Below `smallestSkippedPeak` the products lose precision (subnormal floats), so nothing is
    skipped there; a window of zeros sums to zero and always is. The peak is what the full scan
    reads, bit for bit; on a chip tune about nine windows in ten go by unfiltered. A `windowGain`
    of zero filters every window.
*/
template <int Phases, int Delays>
inline __attribute__((always_inline)) float interpolatedPeakOf(const float* block, size_t count,
                                                               const float* coefficients, float windowGain, float peak)
{
    constexpr float smallestSkippedPeak = 1.0e-30f;
    Floats8 highest = Floats8{} + peak, lowest = Floats8{} - peak; // lanes of the highest and lowest
    float known = peak; // the highest of the lanes as of the last filtered window
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        if (windowGain > 0.0f)
        {
            const float reach = windowMagnitude<Delays + 15>(block + i - (Delays - 1));
            if (reach == 0.0f || (known >= smallestSkippedPeak && reach * windowGain <= known))
                continue;
        }
        Floats8 sums[Phases][2] = {};
        for (int k = 0; k < Delays; ++k)
        {
            Floats8 first, second; // unaligned loads
            std::memcpy(&first, block + i - k, sizeof first);
            std::memcpy(&second, block + i - k + 8, sizeof second);
            for (int p = 0; p < Phases; ++p)
            {
                const float coefficient = coefficients[p * Delays + k];
                sums[p][0] += coefficient * first;
                sums[p][1] += coefficient * second;
            }
        }
        for (int p = 0; p < Phases; ++p)
            for (const Floats8 sum : sums[p])
            {
                highest = highest > sum ? highest : sum;
                lowest = lowest < sum ? lowest : sum;
            }
        for (int w = 0; w < 8; ++w)
            known = std::max(known, std::max(highest[w], -lowest[w]));
    }
    peak = std::max(peak, known);
    for (; i < count; ++i)
        for (int p = 0; p < Phases; ++p)
        {
            float sum = 0.0f;
            for (int k = 0; k < Delays; ++k)
                sum += coefficients[p * Delays + k] * block[ptrdiff_t(i) - k];
            peak = std::max(peak, std::abs(sum));
        }
    return peak;
}

KELVANE_WIDER_VECTORS float interpolatedPeakAt4x(const float* block, size_t count, const float* coefficients,
                                                 float windowGain, float peak)
{
    return interpolatedPeakOf<3, 12>(block, count, coefficients, windowGain, peak);
}

KELVANE_WIDER_VECTORS float interpolatedPeakAt2x(const float* block, size_t count, const float* coefficients,
                                                 float windowGain, float peak)
{
    return interpolatedPeakOf<1, 24>(block, count, coefficients, windowGain, peak);
}
} // namespace

float TruePeakScanner::highestMagnitude(const float* values, size_t count, float start)
{
    // In vector lanes of one SSE register: the compiler keeps a scalar maximum in order (it would
    // have to for NaN), and lowers wider vectors than the processor has lane by lane here.
    typedef float Floats4 __attribute__((vector_size(16)));
    Floats4 highest = Floats4{} + start, lowest = Floats4{} - start;
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Floats4 value;
        std::memcpy(&value, values + i, sizeof value);
        highest = highest > value ? highest : value;
        lowest = lowest < value ? lowest : value;
    }
    float result = start;
    for (int w = 0; w < 4; ++w)
        result = std::max(result, std::max(highest[w], -lowest[w]));
    for (; i < count; ++i)
        result = std::max(result, std::abs(values[i]));
    return result;
}

TruePeakScanner::TruePeakScanner(int numChannels, double sampleRate) : channels(numChannels)
{
    factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    if (factor > 1)
    {
        // Tap j of the sinc belongs to phase j % factor and looks back j / factor input samples.
        // Phase 0 is the sample itself (its only tap is 1 at the centre), which the sample peak
        // covers; the others are stored densely by delay (48 / factor delays each).
        delays = FILTER_TAPS / factor;
        coefficients.assign(size_t((factor - 1) * delays), 0.0f);
        for (int j = 0; j < FILTER_TAPS; ++j)
        {
            const double m = double(j) - double(FILTER_TAPS - 1) / 2.0;
            double c = std::abs(m) > 1.0e-9 ? std::sin(m * M_PI / factor) / (m * M_PI / factor) : 1.0;
            c *= 0.5 * (1.0 - std::cos(2.0 * M_PI * j / (FILTER_TAPS - 1)));
            if (j % factor == 0 || std::abs(c) <= 1.0e-9)
                continue;
            coefficients[size_t((j % factor - 1) * delays + j / factor)] = float(c);
        }
    }
    lines.resize(size_t(numChannels));

    // The bound of a window's skip (see interpolatedPeakOf), in double from the floats used,
    // raised by 1e-5 and rounded up to a float.
    double largestSum = 0.0;
    for (int p = 0; p < factor - 1; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < delays; ++k)
            sum += std::abs(double(coefficients[size_t(p * delays + k)]));
        largestSum = std::max(largestSum, sum);
    }
    const double bound = largestSum * (1.0 + 1.0e-5);
    windowGain = float(bound);
    if (double(windowGain) < bound)
        windowGain = std::nextafter(windowGain, 2.0f * windowGain);
}

void TruePeakScanner::addInterleaved(const float* frames, int numFrames)
{
    for (int c = 0; c < channels && numFrames > 0; ++c)
    {
        float* block = startBlock(c, size_t(numFrames));
        for (size_t i = 0; i < size_t(numFrames); ++i)
            block[i] = frames[i * size_t(channels) + size_t(c)];
        scanBlock(c, size_t(numFrames));
    }
}

void TruePeakScanner::addPlanes(const float* const* planes, int numFrames)
{
    for (int c = 0; c < channels && numFrames > 0; ++c)
    {
        std::memcpy(startBlock(c, size_t(numFrames)), planes[c], size_t(numFrames) * sizeof(float));
        scanBlock(c, size_t(numFrames));
    }
}

float* TruePeakScanner::startBlock(int channel, size_t count)
{
    auto& line = lines[size_t(channel)];
    const size_t history = size_t(std::max(0, delays - 1));
    line.resize(history + count);
    return line.data() + history;
}

void TruePeakScanner::scanBlock(int channel, size_t count)
{
    auto& line = lines[size_t(channel)];
    const int history = std::max(0, delays - 1);
    const float* block = line.data() + history;
    // The samples first: the higher the peak before the filter runs, the more windows it skips.
    peak = highestMagnitude(block, count, peak);
    const float gain = skipsQuietWindows ? windowGain : 0.0f;
    if (factor == 4)
        peak = interpolatedPeakAt4x(block, count, coefficients.data(), gain, peak);
    else if (factor == 2)
        peak = interpolatedPeakAt2x(block, count, coefficients.data(), gain, peak);
    // The last `history` samples lead the next block.
    std::copy(line.end() - history, line.end(), line.begin());
}
