#pragma once

/**
    First-order Butterworth low-pass for two channels (bilinear design with pre-warping, 6 dB per
    octave, unity gain at 0 Hz), direct form II with separate state per channel.

    With K = tan(π × cutoff ÷ rate): y[n] = b × (x[n] + x[n−1]) + a × y[n−1], b = K ÷ (1 + K),
    a = (1 − K) ÷ (1 + K). The first design takes effect at once; every later change glides the
    sample rate and cutoff linearly to the new values over the next 512 processed samples,
    redesigning for each of them, so a cutoff change never clicks. Changing parameters keeps the state.
    The state starts primed with the first input, so a constant input passes unchanged from the start.
*/
class LowPassFilter
{
public:
    static constexpr int glideSamples = 512;

    LowPassFilter(double sampleRateHz, double cutoffHz) noexcept;

    /** New design; glides from the present parameters over the next `glideSamples` samples. */
    void setParameters(double sampleRateHz, double cutoffHz) noexcept;

    /** Forgets the signal and finishes any glide: as if just designed with the present target. */
    void reset() noexcept;

    /** Filters both channels in place. A null channel is skipped, for a caller that needs only the
        other: its state is left behind then (reset before asking for it again). */
    void process(float* left, float* right, int numSamples) noexcept;

    double getCurrentCutoff() const noexcept { return cutoff; }
    double getCurrentSampleRate() const noexcept { return sampleRate; }
    int getGlideRemaining() const noexcept { return glideRemaining; }

private:
    void design() noexcept;
    /** One channel's recurrence over samples [from, to) at the present design. */
    static void filterRun(float* samples, int from, int to, double a, double b, double& state) noexcept;

    double sampleRate, cutoff; // in use now (mid-glide values while gliding)
    double targetRate = 0, targetCutoff = 0;
    int glideRemaining = 0;
    double b = 0, a = 0;
    double stateLeft = 0, stateRight = 0; // w[n−1] of direct form II
    bool primed = false;
};
