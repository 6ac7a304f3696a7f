#include "engine/LowPassFilter.h"

#include <algorithm>
#include <cmath>

LowPassFilter::LowPassFilter(double sampleRateHz, double cutoffHz) noexcept : sampleRate(sampleRateHz), cutoff(cutoffHz)
{
    targetRate = sampleRate;
    targetCutoff = cutoff;
    design();
}

void LowPassFilter::setParameters(double sampleRateHz, double cutoffHz) noexcept
{
    targetRate = sampleRateHz;
    targetCutoff = cutoffHz;
    glideRemaining = glideSamples;
}

void LowPassFilter::reset() noexcept
{
    sampleRate = targetRate;
    cutoff = targetCutoff;
    glideRemaining = 0;
    stateLeft = stateRight = 0.0;
    primed = false;
    design();
}

void LowPassFilter::design() noexcept
{
    // Keep the pole inside the unit circle whatever the settings: cutoff strictly below Nyquist.
    const double fc = std::clamp(cutoff, 1.0, 0.49 * sampleRate);
    const double k = std::tan(M_PI * fc / sampleRate);
    b = k / (1.0 + k);
    a = (1.0 - k) / (1.0 + k);
}

void LowPassFilter::filterRun(float* samples, int from, int to, double a, double b, double& state) noexcept
{
    double w1 = state;
    for (int i = from; i < to; ++i)
    {
        const double w = samples[i] + a * w1;
        samples[i] = float(b * (w + w1));
        w1 = w;
    }
    state = w1;
}

void LowPassFilter::process(float* left, float* right, int numSamples) noexcept
{
    if (!primed && numSamples > 0)
    {
        // Start in the steady state of the first input (w = x ÷ (1 − a), so y = x): a constant
        // level, such as the ladder offset of silent FM channels, comes out flat from the start.
        stateLeft = left != nullptr ? left[0] / (1.0 - a) : 0.0;
        stateRight = right != nullptr ? right[0] / (1.0 - a) : 0.0;
        primed = true;
    }
    // While gliding, every sample has its own design; then the rest of the block runs with one.
    int i = 0;
    for (; i < numSamples && glideRemaining > 0; ++i)
    {
        sampleRate += (targetRate - sampleRate) / glideRemaining;
        cutoff += (targetCutoff - cutoff) / glideRemaining;
        --glideRemaining;
        design();
        if (left != nullptr)
            filterRun(left, i, i + 1, a, b, stateLeft);
        if (right != nullptr)
            filterRun(right, i, i + 1, a, b, stateRight);
    }
    if (left != nullptr && right != nullptr)
    {
        // Two recurrences in one loop, so that each runs while the other waits on its last result.
        double wl1 = stateLeft, wr1 = stateRight;
        for (; i < numSamples; ++i)
        {
            const double wl = left[i] + a * wl1;
            const double wr = right[i] + a * wr1;
            left[i] = float(b * (wl + wl1));
            right[i] = float(b * (wr + wr1));
            wl1 = wl;
            wr1 = wr;
        }
        stateLeft = wl1;
        stateRight = wr1;
    }
    else if (left != nullptr)
    {
        filterRun(left, i, numSamples, a, b, stateLeft);
    }
    else if (right != nullptr)
    {
        filterRun(right, i, numSamples, a, b, stateRight);
    }
}
