#pragma once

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
    double truePeak = 0.0; // linear, 1.0 = full scale, the highest over all channels

    /** The true peak in dB relative to full scale (-200 for none). */
    double truePeakDb() const;
    /** ReplayGain 2.0 gain in dB (0 for silence). */
    double replayGainDb() const { return hasIntegrated ? replayGainReferenceLufs - integratedLufs : 0.0; }

    /** "-14.20 LUFS, LRA 5.10 LU, peak -0.80 dBTP" (or "silent"). */
    juce::String describe() const;
    /** The short form for the player's LCD: "-14.2 LUFS  -0.8 dBTP". */
    juce::String describeShort() const;

    /** One line of text that round-trips through fromText() ("I LRA TP", "-" for no integrated value). */
    juce::String toText() const;
    static Loudness fromText(const juce::String& text);
};

/**
    Measures the EBU R128 integrated loudness, loudness range and true peak of interleaved float
    frames with libebur128. Its memory stays bounded whatever the length (the gating works on a
    histogram), so a ten-hour file costs no more than a ten-second one.
*/
class LoudnessMeter
{
public:
    /** Stereo (or any channel count libebur128's default channel map takes) at `sampleRate` Hz.
        Without `truePeak` only the loudness is measured (the 4× oversampling is the costly part). */
    LoudnessMeter(int numChannels, double sampleRate, bool truePeak = true);
    ~LoudnessMeter();

    /** Adds `numFrames` frames given as one plane per channel. */
    void addPlanes(const float* const* channels, int numFrames);
    /** Adds `numFrames` interleaved frames. */
    void addInterleaved(const float* frames, int numFrames);

    Loudness getResult() const;

    /**
        The integrated loudness of several measurements taken as one programme (the album), with
        the gating over all of their blocks; hasIntegrated is false when all of them are silent.
    */
    static Loudness combine(const std::vector<const LoudnessMeter*>& meters);

private:
    struct State; // libebur128's state (its type has no name to declare here)
    std::unique_ptr<State> state;
    int channels;
    int64_t framesAdded = 0;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE(LoudnessMeter)
};
