#pragma once

#include <cstddef>
#include <vector>

/**
    The true peak of planar or interleaved float audio, by the same 4× oversampling libebur128
    uses (its 49-tap Hann-windowed sinc split into four phases; 2× from 96 kHz, none from
    192 kHz), computed a block at a time: each phase is a run of multiply-adds over the whole block,
    which the compiler turns into vector code, instead of a dot product per sample and phase. It
    reads what libebur128's true peak reads (to float rounding, about 1e-6) at a fifth to a seventh
    of the cost (3-4 ms against 16-28 ms per second of 48 kHz stereo on our loaded two-core
    machine).
*/
class TruePeakScanner
{
public:
    TruePeakScanner(int numChannels, double sampleRate);

    /** Adds numFrames interleaved frames. */
    void addInterleaved(const float* frames, int numFrames);

    /** The highest absolute value of the oversampled signal (or of the samples), linear. */
    double getPeak() const noexcept { return peak; }

    /** The highest of `start` and |x| over `count` values (a loop the compiler vectorises). */
    static float highestMagnitude(const float* values, size_t count, float start);

private:
    struct Phase
    {
        std::vector<float> coefficients;
        std::vector<int> delays; // in input samples
    };

    int channels;
    std::vector<Phase> phases;             // the oversampled points between the samples (phase 0 is the sample itself)
    int history = 0;                       // input samples the phases look back
    std::vector<std::vector<float>> lines; // per channel: `history` earlier samples, then the block
    std::vector<float> sum;
    float peak = 0.0f;
};
