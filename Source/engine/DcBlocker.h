#pragma once

#include <cmath>

/**
    First-order DC-blocking high-pass at about 5 Hz for two channels: y[n] = x[n] − x[n−1] + R × y[n−1],
    R = exp(−2π × 5 ÷ rate).

    The console's output is AC-coupled; without this, the YM2612 ladder offset of silent channels
    leaves the mix sitting below zero (about −0.04 of full scale) and clicks where sound starts.
    The first input primes the state, so a constant input starts (and stays) at zero.
*/
class DcBlocker
{
public:
    static constexpr double cornerHz = 5.0;

    explicit DcBlocker(double sampleRateHz = 53266.0) noexcept { setSampleRate(sampleRateHz); }

    void setSampleRate(double sampleRateHz) noexcept { pole = std::exp(-2.0 * M_PI * cornerHz / sampleRateHz); }

    /** Forgets the signal (the next input primes the state again). */
    void reset() noexcept
    {
        primed = false;
        inLeft = inRight = outLeft = outRight = 0.0;
    }

    /** Blocks both channels in place. A null channel is skipped, for a caller that needs only the
        other: its state is left behind then (reset before asking for it again). */
    void process(float* left, float* right, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;
        if (!primed)
        {
            inLeft = left != nullptr ? left[0] : 0.0;
            inRight = right != nullptr ? right[0] : 0.0;
            primed = true;
        }
        if (left != nullptr && right != nullptr)
        {
            // Two recurrences in one loop, so that each runs while the other waits on its last result.
            for (int i = 0; i < numSamples; ++i)
            {
                const double xl = left[i], xr = right[i];
                outLeft = xl - inLeft + pole * outLeft;
                outRight = xr - inRight + pole * outRight;
                inLeft = xl;
                inRight = xr;
                left[i] = float(outLeft);
                right[i] = float(outRight);
            }
        }
        else if (left != nullptr)
        {
            blockRun(left, numSamples, inLeft, outLeft);
        }
        else if (right != nullptr)
        {
            blockRun(right, numSamples, inRight, outRight);
        }
    }

private:
    void blockRun(float* samples, int numSamples, double& in, double& out) const noexcept
    {
        double x1 = in, y1 = out;
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = samples[i];
            y1 = x - x1 + pole * y1;
            x1 = x;
            samples[i] = float(y1);
        }
        in = x1;
        out = y1;
    }

    double pole = 0;
    bool primed = false;
    double inLeft = 0, inRight = 0, outLeft = 0, outRight = 0;
};
