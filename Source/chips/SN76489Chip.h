#pragma once

#include "chips/UlpCounter.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/**
    The Mega Drive's SN76489 PSG: three square-wave tone channels and one noise channel with a
    16-bit shift register, each with a 4-bit attenuation, plus the Game Gear stereo register.

    The counters run in floating point, so the input clock and the output rate are free: each
    rendered sample is one at `sampleRate` from a chip clocked at `clock`. The register state
    persists until new writes replace it or `reset` restores the power-on values.

    Rendering a block of samples between two writes costs little: every counter still steps once
    per sample (so each block size gives the same samples; the four side by side, with one test
    for an edge), but the outputs only change at counter edges, and most edges change nothing heard
    (half the noise edges, every edge of a silent or muted channel): the mix moves only where a
    heard value changes, and every other sample repeats the one before. The noise at its fastest
    counts its reloads in integers (UlpCounter), all at once through a block when nobody hears it,
    with the same results.

    Threads: writes and renders come from the thread that renders (audio or export). The clock, the
    sample rate and the mute flags may be set from any thread; they are relaxed atomics read once
    per render call.
*/
class SN76489Chip
{
public:
    static constexpr int numChannels = 4; // tones 0-2, noise 3

    SN76489Chip(double sampleRate, uint32_t clock) noexcept;

    /** A PSG byte (VGM command 0x50): a latch/data byte with the register in bits 4-6, or a data byte. */
    void writeData(uint8_t data) noexcept;

    /** The Game Gear stereo byte (VGM command 0x4F): bits 0-3 right enables, bits 4-7 left enables. */
    void writeStereo(uint8_t data) noexcept;

    /** Restores every register and counter to its value after construction (all channels silent,
        stereo enables on). The clock, the sample rate and the mute flags are kept. */
    void reset() noexcept;

    /** Copies every register and counter from another chip (clock, sample rate and mutes are kept). */
    void copyStateFrom(const SN76489Chip& other) noexcept;

    /** One sample of the mix (about ±0.25 at most) and the four channels' values for the scopes. */
    void renderStereo(float& left, float& right, float* scope4) noexcept { renderStereo(&left, &right, scope4, 1); }

    /** numSamples of the mix with no write between them; scope4 (may be null) gets four values per sample. */
    void renderStereo(float* left, float* right, float* scope4, int numSamples) noexcept;

    /** One sample, one left/right pair per channel (multi-track export); muting applies here too. */
    void renderChannels(float* left4, float* right4) noexcept { renderChannels(left4, right4, 1, 1); }

    /** numSamples per channel with no write between them: channel c's samples start at c × planeStride. */
    void renderChannels(float* left, float* right, size_t planeStride, int numSamples) noexcept;

    void setClock(uint32_t hz) noexcept { clock.store(hz, std::memory_order_relaxed); }
    uint32_t getClock() const noexcept { return clock.load(std::memory_order_relaxed); }
    void setSampleRate(double hz) noexcept { sampleRate.store(hz, std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
    void setMuted(int channel, bool shouldBeMuted) noexcept;
    bool isMuted(int channel) const noexcept;

    // 2 dB per attenuation step: round(32767 × 10^(−k/10)) for k = 0-14; 15 is off.
    // clang-format off
    static constexpr std::array<int16_t, 16> VOLUME_TABLE = {
        32767, 26028, 20675, 16422, 13045, 10362, 8231, 6538,
         5193,  4125,  3277,  2603,  2067,  1642, 1304,    0 };
    // clang-format on

    // ---- Register and counter state (read by tests and the patch/raw tools) ---------------------
    // The registers change through writeData/writeStereo only: a render keeps values made from them
    // (see Derived). The noise taps and width, and the counters, may be set directly.
    uint16_t noiseTaps = 0x0009;                   // white-noise feedback taps: bits 0 and 3
    uint8_t noiseWidth = 16;                       // shift-register width in bits
    uint8_t latchedChannel = 0;                    // 0-2 tones, 3 noise
    bool latchedVolume = false;                    // the last latch addressed an attenuation register
    std::array<uint8_t, 4> volume{15, 15, 15, 15}; // attenuation, 0 loudest, 15 silent
    std::array<uint16_t, 3> period{};              // tone half-period in 16-clock units, 10 bits
    uint8_t noiseControl = 0;                      // bits 0-1 shift rate, bit 2 white (clear: periodic)
    std::array<double, 3> toneCounter{};
    std::array<uint8_t, 3> toneOutput{};
    double noiseCounter = 0.0;
    uint8_t noiseFlipFlop = 0;
    uint16_t lfsr = 0x8000;
    uint8_t noiseOutput = 0;
    std::array<bool, 4> leftEnabled{true, true, true, true};
    std::array<bool, 4> rightEnabled{true, true, true, true};

private:
    struct Outputs
    {
        std::array<int, 4> value; // per channel: tones −2047…2047, noise 0…4095
    };

    /** How the noise's shift register feeds back: its taps and what shifting several bits at once needs. */
    struct NoiseFeedback
    {
        NoiseFeedback() = default;
        NoiseFeedback(uint16_t whiteTaps, int width, bool white) noexcept;

        unsigned taps = 0; // the bits whose parity feeds back (periodic noise: bit 0 alone)
        int topBit = 0;    // register width − 1
        int maxShiftsAtOnce = 0;
        int lowTap = 0, highTap = 0; // the lowest two tapped bits; highTapMask is 0 when there is one
        unsigned highTapMask = 0, otherTaps = 0;
    };

    /**
        What a render works out before its first sample, kept from call to call: an export renders
        tens of thousands of short runs (split by the writes and by its slices: about 60 samples a
        run on a PSG log), most with no register changed before them. What invalidates it: a write
        that changes a volume, a period, the noise control or a stereo enable, reset() and
        copyStateFrom() (these clear `valid`); the clock, the sample rate and the mutes (relaxed
        atomics other threads set) and the noise taps and width (public fields) are compared on
        each call with the values it was made from.
    */
    struct Derived
    {
        bool valid = false;
        uint32_t clock = 0;
        double sampleRate = 0.0;
        unsigned muted = 0; // bit c: channel c is muted
        uint16_t noiseTaps = 0;
        uint8_t noiseWidth = 0;

        double step = 0.0;                          // input clocks ÷ 16 per output sample
        double noiseReload = 0.0;                   // in 16-clock units
        std::array<double, 3> toneStep{};           // 0 for a held tone (period 0 or 1)
        std::array<int, 3> toneLevel{};             // a tone's value while its output is high
        int noiseHigh = 0;                          // the noise's value while its output bit is 1
        std::array<bool, 4> loud{};                 // attenuation below 15: the scopes show its changes
        std::array<bool, 4> loudAndHeard{};         // ... and not muted, enabled on a side: the mix does
        std::array<int, 4> leftMask{}, rightMask{}; // ~0 where not muted and enabled on that side, else 0
        NoiseFeedback noise;
        bool noiseMayCountInIntegers = false; // fastNoise.prepare() said yes: its start needs the counter alone
        UlpCounter fastNoise;
    };

    /**
        Advances every counter numSamples times. sink.set(outputs) comes first; then, at each
        sample where a channel the sink follows (`followed`) changes its value, sink.change(channel,
        from, to) before that sample's sink.write(k). A noise that renders apart (at its fastest
        rates) is 0 in those outputs; it comes afterwards as sink.setNoiseLevel(value) and
        sink.addNoise(k, outputBit) for every sample k.
    */
    template <typename Sink>
    void renderSamples(const Derived& d, const std::array<bool, 4>& followed, int numSamples, Sink& sink) noexcept;
    /** The noise's flip-flop and shift register while a block renders. */
    struct NoiseShifter;

    /** The derived values, made again first if what they come from has changed. */
    const Derived& derived() noexcept;
    void makeDerived(uint32_t clockNow, double sampleRateNow, unsigned mutedNow) noexcept;
    /** What the noise counter reloads with, in 16-clock units. */
    double noiseReload() const noexcept;
    int toneValue(size_t channel) const noexcept;
    Outputs currentOutputs() const noexcept;
    /** Stores a register value; a change makes the derived values again at the next render. */
    template <typename Register> void setRegister(Register& reg, Register value) noexcept;
    void writeNoiseControl(uint8_t data) noexcept;

    std::atomic<double> sampleRate;
    std::atomic<uint32_t> clock;
    std::array<std::atomic<bool>, 4> muted{};
    Derived cache;
};
