#pragma once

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
    per sample (so each block size gives the same samples), but the outputs only change at counter
    edges, and most edges change nothing heard (half the noise edges, every edge of a silent or
    muted channel): the mix is worked out only where a heard value changes, and every other
    sample repeats the one before. A noise nobody hears runs through a block at once, and the
    noise at its fastest counts its reloads in integers (UlpCounter), with the same results.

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

    /**
        Advances every counter numSamples times. sink.set(outputs) comes first and again at each
        sample where a channel the sink watches (sink.watched) changes its value, before that
        sample's sink.write(k); the other channels' values are only up to date at those calls. A
        noise that renders apart (at its fastest rates) is 0 in those outputs; it comes afterwards as
        sink.setNoiseLevel(value) and sink.addNoise(k, outputBit) for every sample k.
    */
    template <typename Sink> void renderSamples(int numSamples, Sink& sink) noexcept;
    /** What the noise counter reloads with, in 16-clock units. */
    double noiseReload() const noexcept;
    int toneValue(size_t channel) const noexcept;
    int noiseValue() const noexcept;
    Outputs currentOutputs() const noexcept;
    std::array<bool, 4> readAudible() const noexcept;
    /** The channels that reach the left or right output. */
    std::array<bool, 4> readHeard(const std::array<bool, 4>& audible) const noexcept;
    void writeNoiseControl(uint8_t data) noexcept;
    /** Input clocks ÷ 16 per output sample. */
    double currentStep() const noexcept;

    std::atomic<double> sampleRate;
    std::atomic<uint32_t> clock;
    std::array<std::atomic<bool>, 4> muted{};
};
