#pragma once

#include <cstddef>
#include <vector>

/**
    The true peak of interleaved float audio, by the same 4× oversampling libebur128 uses (its
    49-tap Hann-windowed sinc split into four phases; 2× from 96 kHz, none from 192 kHz), computed
    a block at a time: sixteen outputs of each phase between the samples are summed at once in
    vector registers while the twelve taps go by (AVX2 where the processor has it, else SSE; the
    same sums in the same order either way, so every machine reads the same peak). Phase 0 is the
    sample itself, which the sample peak covers. It reads what libebur128's true peak reads (to
    float rounding, about 1e-6) at about a twentieth of its cost: 0.2 ms of CPU per second of
    48 kHz stereo on our loaded two-core machine (loudnessMeterPerAudioSecond/3). A window of
    sixteen samples whose highest |x| cannot lift any point between them above the peak found so
    far is not filtered at all (the peak is the same, bit for bit; see interpolatedPeakOf).
*/
class TruePeakScanner
{
public:
    TruePeakScanner(int numChannels, double sampleRate);

    /** Adds numFrames interleaved frames. */
    void addInterleaved(const float* frames, int numFrames);
    /** Adds numFrames frames given as one plane per channel. */
    void addPlanes(const float* const* planes, int numFrames);

    /** False: every window is filtered, none skipped (the reference the skip is tested against). */
    bool skipsQuietWindows = true;

    /** The highest absolute value of the oversampled signal (or of the samples), linear. */
    double getPeak() const noexcept { return peak; }

    /** The highest of `start` and |x| over `count` values (a loop the compiler vectorises). */
    static float highestMagnitude(const float* values, size_t count, float start);

private:
    float* startBlock(int channel, size_t count); // where the next block's samples go
    void scanBlock(int channel, size_t count);

    int channels;
    int factor = 1;                        // oversampling: 4 below 96 kHz, 2 below 192 kHz, else none
    int delays = 0;                        // taps of each phase between the samples
    std::vector<float> coefficients;       // [phase − 1][delay], the phases between the samples
    std::vector<std::vector<float>> lines; // per channel: delays − 1 earlier samples, then the block
    float windowGain = 0.0f;               // a window is skipped when its highest |x| × this is at most the peak
    float peak = 0.0f;
};
