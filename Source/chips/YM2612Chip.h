#pragma once

// The YM2612 (OPN2) model: six FM channels, the envelope clock, the LFO, the DAC that can replace the
// sixth channel, and a floating-point output stage with the ladder effect and a quantizer. The chip knows
// nothing about time: each render call produces the next chip sample (chip clock / 144 per second); the
// caller resamples. Integer-exact and deterministic: the same writes give the same samples bit for bit.
//
// Structure. writeYM2612Register (YM2612Registers.h) decodes a write straight into the fields of the
// chip, its FMChannels and their FMOperators; nothing is derived at write time. One chip sample:
//   1. envelope clock (a tick every third sample),  2. LFO step,
//   3. per channel, per operator 1-4: key change, SSG-EG, envelope (on ticks), phase step with the
//      previous LFO value, then the output with this sample's AM and the algorithm's modulation,
//   4. DAC level,  5. output stage (ladder effect, pan, mute, quantizer) in float.
// The renders take a run of samples between two register writes: steps 1-3 (the FM part, advanceFmRun)
// run over a chunk of the run first, leaving each sample's six channel samples in a buffer, then step 4
// runs sample by sample and step 5 across the chunk (the stereo mix two samples at a time with SSE2).
// Nothing in steps 1-3 reads what steps 4 and 5 write (the DAC byte, the DAC level), so this is the same
// as finishing each sample before starting the next.
// Step 3 runs each operator's tick right before its output: ticks touch only their own operator, so this
// is the same as ticking every channel and then computing every channel, and keeps the state in registers.
// Each operator keeps its phase increment, rate scaling and envelope rates from sample to sample, and each
// channel whether an operator has a key change to take or SSG-EG on (most samples have neither and take a
// path without them); the channel derives these again when told that an input changed
// (FMChannel::frequencyInputsChanged: the register decoder, the setters, reset and the state copy say so;
// code writing the fields directly must too) and when the LFO's vibrato position moves on a channel with
// FMS on.
//
// Threads: everything belongs to the rendering thread, except the output-stage settings and the mute
// flags, which are relaxed atomics written from the message thread and read once per run (a run is at
// most one render slice of the engine, so a change is heard at once).

#include "chips/FMChannel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class YM2612Chip
{
public:
    static constexpr int numChannels = 6;

    YM2612Chip();
    YM2612Chip(const YM2612Chip&) = delete;
    YM2612Chip& operator=(const YM2612Chip&) = delete;

    /** Restores every register and runtime reset value and clears the mute flags. Operator phases and the
        ladder-effect and quantizer settings are kept. */
    void reset() noexcept;

    /** Copies what reset() restores from another chip, except the mute flags: every register and runtime
        value but the operator phases. The ladder-effect and quantizer settings and the mutes are kept. */
    void copyResetStateFrom(const YM2612Chip& other) noexcept;

    /** Chip samples rendered per chunk of a run: the channel samples of a chunk wait in a stack buffer of
        6 ints per sample between the FM part and the output stage. */
    static constexpr int runChunkSamples = 128;

    /** Advances one chip sample. left/right: the panned mix of the unmuted channels (about +-1 per channel),
        quantized; scope: six mono channel values (the DAC for the sixth while it is on), muted or not. */
    void renderStereo(float& left, float& right, float* scope) noexcept;

    /** Advances numSamples chip samples with no register write among them. Sample i first takes
        dacValues[i] as dacValue (unless dacValues is null: dacValue stays), then is what
        renderStereo(left[i], right[i], scope + 6 * i) gives; scope may be null. The output-stage
        settings and the mute flags are read once for the run. */
    void renderStereo(float* left, float* right, float* scope, const int* dacValues, int numSamples) noexcept;

    /** Advances one chip sample. left/right: six panned channel values each, each quantized on its own
        (the DAC is not quantized); mute flags are not consulted. */
    void renderChannels(float* left, float* right) noexcept;

    /** Advances numSamples chip samples with no register write among them, into six planes a side: plane c
        of sample i at [c * planeStride + i] gets what renderChannels gives as channel c, sample i taking
        dacValues[i] as dacValue first (unless dacValues is null). Settings are read once for the run. */
    void renderChannels(float* left, float* right, size_t planeStride, const int* dacValues, int numSamples) noexcept;

    /** True when a channel side whose pan bit is clear gets exactly +0.0 from renderChannels (FM and DAC)
        under the current output-stage settings: the ladder effect leaves 0 alone and so does the quantizer. */
    bool isClearedSideZero() const noexcept;

    /** A clipped channel or DAC sample (-32767..32767) as an output value, 1.0 = 32767: the quotient
        float(sample) / 32767.0f. Formed as a double product rounded to float, which gives that same float for
        every sample (no quotient lies within the product's error of a float rounding boundary) without a
        division. */
    static double sampleToUnit(int sample) noexcept { return double(float(double(sample) * (1.0 / 32767.0))); }

    /** Channels 0-5; nullptr for any other index. */
    FMChannel* getChannel(int index) noexcept;
    const FMChannel* getChannel(int index) const noexcept;

    // Output-stage settings: safe to write from another thread while rendering; read once per run.
    void setLadderFXThreshold(double value) noexcept { ladderFXThreshold.store(value, std::memory_order_relaxed); }
    double getLadderFXThreshold() const noexcept { return ladderFXThreshold.load(std::memory_order_relaxed); }
    void setLadderFXOffset(double value) noexcept { ladderFXOffset.store(value, std::memory_order_relaxed); }
    double getLadderFXOffset() const noexcept { return ladderFXOffset.load(std::memory_order_relaxed); }
    /** Steps per unit of output; a value of 0 or less (or NaN) turns the quantizer off. */
    void setQuantizer(double value) noexcept { quantizer.store(value, std::memory_order_relaxed); }
    double getQuantizer() const noexcept { return quantizer.load(std::memory_order_relaxed); }
    /** Per-channel mute of the stereo mix, channels 0-5; other indexes are ignored (and read as false). */
    void setMuted(int channel, bool shouldBeMuted) noexcept;
    bool isMuted(int channel) const noexcept;

    // Register-driven fields.
    bool lfoEnabled = false; // 0x22 bit 3
    int lfoFrequency = 0;    // 0x22 bits 0-2, index into LFO_PERIOD
    bool dacEnabled = false; // 0x2B bit 7
    int dacValue = 128;      // unsigned 8-bit DAC sample, stored directly by the VGM interpreter

    // Runtime state.
    int dacOutput = 0;        // signed DAC level, (dacValue - 128) * 256 clipped to +-32767
    int egDivider = 3;        // samples per envelope tick
    int egDividerCounter = 0; // samples left to the next envelope tick
    int egCounter = 0;        // envelope ticks so far (wraps at 2^31, a multiple of every EG period)
    int lfoCounter = 0;       // samples left to the next LFO step
    int lfoStep = 0;          // LFO steps so far; bits 0-6 are the position in the 128-step cycle

private:
    /** Steps 1-3 of numSamples chip samples (at most runChunkSamples) with no register write among
        them: envelope clock, LFO, the vibrato's phase increments, every channel's tick and output.
        Leaves channels[c].output of sample i in channelSamples[6 * i + c]. */
    void advanceFmRun(int numSamples, int* channelSamples) noexcept;

    /** Steps 1-3 of one chip sample. */
    YM2612_ALWAYS_INLINE void advanceFm() noexcept;

    /** Step 4: the DAC level of dacValue, put in place of the sixth of six channel samples while enabled. */
    YM2612_ALWAYS_INLINE void putDac(int* channelSamples) noexcept;

    /** Steps 1-4 of one chip sample: the six channel samples with the DAC in the sixth while enabled. */
    YM2612_ALWAYS_INLINE void advanceOne(int* channelSamples) noexcept;

    /** Steps 1-4 of a run in chunks of up to runChunkSamples, handing each chunk to
        finishChunk(firstSample, numSamples, channelSamples): six channel samples a sample, the DAC in the
        sixth while enabled. */
    template <typename FinishChunk>
    void renderRun(const int* dacValues, int numSamples, FinishChunk&& finishChunk) noexcept;

    // Step 5, defined with the render functions: the settings, the stereo mix, the channels' sides.
    struct OutputStage;
    struct StereoMix;
    struct ChannelSides;
    OutputStage readOutputStage() noexcept;

    /** 1 / steps for the quantizer where it is exact (a power of two), else 0; worked out again only
        when the step count changes. */
    YM2612_ALWAYS_INLINE double quantizerInverse(float steps) noexcept;
    YM2612_COLD void rememberQuantizer(float steps) noexcept;

    FMChannel channels[numChannels];
    int vibratoPositionSeen = 0; // the LFO's PM position (0-31) the channels' phase increments were derived at

    // The rendering thread's copy of the quantizer's reciprocal and the step count it belongs to.
    float quantizerStepsSeen = 128.0f;
    double quantizerReciprocal = 1.0 / 128.0;

    std::atomic<double> ladderFXThreshold{-0.0001}; // channel values below it are lowered, output units
    std::atomic<double> ladderFXOffset{0.024};      // amount lowered, output units (1.0 = full scale)
    std::atomic<double> quantizer{128.0};           // quantizer steps per output unit
    std::atomic<bool> muted[numChannels]{};
};
