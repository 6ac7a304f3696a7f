#include "chips/UlpCounter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int exponentBias = 1023;
constexpr int mantissaBits = 52;

/** 2^exponent, for exponents of normal doubles (no library call: this runs once per block). */
double powerOfTwo(int exponent) noexcept
{
    const uint64_t bits = uint64_t(exponent + exponentBias) << mantissaBits;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

bool UlpCounter::prepare(double stepValue, double reloadValue) noexcept
{
    // The top of the step's binade is at most twice the step: most reloads fail this first test.
    if (!(reloadValue > 0.0) || reloadValue >= 2.0 * stepValue || !(stepValue >= 0x1p-1000) || !(stepValue <= 0x1p1000))
        return false;
    uint64_t stepBits;
    std::memcpy(&stepBits, &stepValue, sizeof stepBits);
    const int exponent = int(stepBits >> mantissaBits) - exponentBias;
    top = powerOfTwo(exponent + 1);
    if (reloadValue >= top)
        return false;

    ulpsPerUnit = powerOfTwo(mantissaBits - exponent);
    // Scaling by a power of two is exact, and every value here is below 2^53 ulps.
    const auto scaledReload = int64_t(reloadValue * ulpsPerUnit);
    if (double(scaledReload) != reloadValue * ulpsPerUnit)
        return false;
    step = int64_t(stepValue * ulpsPerUnit);
    reload = scaledReload;
    fewest = (step - 1) / reload;
    ulp = powerOfTwo(exponent - mantissaBits);
    return true;
}

bool UlpCounter::startAt(double counterValue) noexcept
{
    if (!(counterValue >= 0.0) || counterValue >= top)
        return false;
    const auto scaledCounter = int64_t(counterValue * ulpsPerUnit);
    if (double(scaledCounter) != counterValue * ulpsPerUnit)
        return false;
    counter = scaledCounter;
    return true;
}

int64_t UlpCounter::advance(int samples) noexcept
{
    // The counter ends in [0, reload) once it has reloaded at all, so the reloads are the fewest that
    // bring counter − n × step there. n × step stays below 2^63 for n ≤ 512 (the step is under 2^53 ulps).
    constexpr int chunk = 512;
    int64_t reloads = 0;
    while (samples > 0)
    {
        const int n = std::min(samples, chunk);
        samples -= n;
        const int64_t left = counter - n * step;
        const int64_t added = left < 0 ? (-left + reload - 1) / reload : 0;
        counter = left + added * reload;
        reloads += added;
    }
    return reloads;
}
