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

void LowPassFilter::process(float* left, float* right, int numSamples) noexcept
{
    if (!primed && numSamples > 0)
    {
        // Start in the steady state of the first input (w = x ÷ (1 − a), so y = x): a constant
        // level, such as the ladder offset of silent FM channels, comes out flat from the start.
        stateLeft = left[0] / (1.0 - a);
        stateRight = right[0] / (1.0 - a);
        primed = true;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        if (glideRemaining > 0)
        {
            sampleRate += (targetRate - sampleRate) / glideRemaining;
            cutoff += (targetCutoff - cutoff) / glideRemaining;
            --glideRemaining;
            design();
        }
        const double wl = left[i] + a * stateLeft;
        left[i] = float(b * (wl + stateLeft));
        stateLeft = wl;
        const double wr = right[i] + a * stateRight;
        right[i] = float(b * (wr + stateRight));
        stateRight = wr;
    }
}
