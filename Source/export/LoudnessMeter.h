#pragma once

#include "export/TruePeakScanner.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** What an EBU R128 measurement of one file found. */
struct Loudness
{
    /** ReplayGain 2.0 reference level: a track played at its gain sounds at −18 LUFS. */
    static constexpr double replayGainReferenceLufs = -18.0;

    bool measured = false;      // false: nothing was measured (no frames)
    bool hasIntegrated = false; // false: everything stayed below the −70 LUFS gate (silence)
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double peak = 0.0;      // linear, 1.0 = full scale, the highest over all channels
    bool peakIsTrue = true; // the true peak (4x oversampled, dBTP), else the highest sample (dBFS)

    /** The peak in dB relative to full scale (-200 for none). */
    double peakDb() const;
    /** "dBTP" for a true peak, "dBFS" for a sample peak. */
    const char* peakUnit() const noexcept { return peakIsTrue ? "dBTP" : "dBFS"; }
    /** ReplayGain 2.0 gain in dB (0 for silence). */
    double replayGainDb() const { return hasIntegrated ? replayGainReferenceLufs - integratedLufs : 0.0; }

    /** "-14.20 LUFS, LRA 5.10 LU, peak -0.80 dBTP" (or "silent"; a sample peak in dBFS). */
    juce::String describe() const;
    /** The short form for the player's LCD: "-14.2 LUFS  -0.8 dBTP". */
    juce::String describeShort() const;

    /** One line of text that round-trips through fromText() ("I LRA PEAK", "-" for no integrated
        value, a fourth word "sample" for a sample peak). */
    juce::String toText() const;
    static Loudness fromText(const juce::String& text);
};

/**
    Measures the EBU R128 integrated loudness, loudness range and peak of float frames: the
    K-weighting of ITU-R BS.1770 (a high shelf and a high-pass, the coefficients derived for the rate
    as libebur128 derives them), in double, both channels of a stereo pair in one vector, the two
    filters in direct form I so that the second reads the first's output history; the squared
    output summed per 100 ms; from those sums the 400 ms gating blocks (every 100 ms) and the 3 s
    short-term blocks of the loudness range (every second), counted in libebur128's histograms of
    0.1 LU bins from -70 to +30 LUFS. So its memory stays bounded whatever the length (a ten-hour
    file costs no more than a ten-second one), and it reads what libebur128 reads in its histogram
    mode (the tests hold it to 0.01 LU) at about a tenth of libebur128's cost, which filters each
    channel on its own through one fourth-order recurrence and sums every block's 400 ms (and every
    short-term block's 3 s) of squares again.

    The peak is the true peak (libebur128's 4x oversampling, computed by TruePeakScanner a block at
    a time) or, for the stems of a multi-track export, whose peaks only tell whether a stem clips,
    the highest sample.
*/
class LoudnessMeter
{
public:
    /** Up to eight channels (libebur128's default channel weights: left, right, centre 1, the
        fourth none, the surrounds 1.41; the others none) at `sampleRate` Hz. Without `truePeak`
        the peak is the highest sample. */
    LoudnessMeter(int numChannels, double sampleRate, bool truePeak = true);
    ~LoudnessMeter();

    /** Adds `numFrames` frames given as one plane per channel. */
    void addPlanes(const float* const* channels, int numFrames);
    /** Adds `numFrames` interleaved frames. */
    void addInterleaved(const float* frames, int numFrames);

    Loudness getResult() const;

    /** The channel-weighted K-filtered squares summed over every whole 100 ms hop so far: the
        figure all results are taken from, exact where they are rounded to 0.1 LU bins (tests). */
    double getWeightedSquares() const noexcept { return weightedSquares; }

    /**
        The integrated loudness of several measurements taken as one programme (the album), with
        the gating over all of their blocks, and the highest of their peaks (a true peak only when
        all of them are); hasIntegrated is false when all of them are silent.
    */
    static Loudness combine(const std::vector<const LoudnessMeter*>& meters);

    /** Bins of the block histograms: 0.1 LU each from -70 LUFS up. */
    static constexpr int histogramBins = 1000;
    static constexpr int maxChannels = 8;

private:
    struct Weighting; // the filters' coefficients and state
    /** Filters numFrames frames of each channel: channel c's frame i at channelStarts[c][i × stride];
        `equalChannels`: a stereo pair whose two channels hold the same bits. */
    void filterAndSum(const float* const* channelStarts, int stride, int numFrames, bool equalChannels);
    void endHop();

    int channels;
    bool truePeak;
    std::unique_ptr<Weighting> weighting;
    int hopFrames;                    // frames in 100 ms, rounded as libebur128 rounds
    int framesInHop = 0;              // of the hop being summed
    double hopSums[maxChannels] = {}; // squared K-weighted samples of the hop so far, per channel
    double channelWeights[maxChannels] = {};
    static constexpr int shortTermHops = 30; // 3 s
    double recentHops[shortTermHops] = {};   // the weighted sums of the last 30 hops, a ring
    int64_t hopsDone = 0;
    double weightedSquares = 0.0;
    std::vector<uint32_t> blockHistogram, shortTermHistogram;
    std::unique_ptr<TruePeakScanner> truePeakScanner; // with the true peak
    float samplePeak = 0.0f;                          // without it
    int64_t framesAdded = 0;

    JUCE_DECLARE_NON_COPYABLE(LoudnessMeter)
};
