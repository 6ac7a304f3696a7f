#pragma once

#include <array>

struct soxr;

/**
    One audio channel converted from the internal chip rate to an output rate with libsoxr (high
    quality: 20-bit precision, linear phase, flat to 91 % of the lower Nyquist frequency; factors
    0.1 to 6.0), followed by a queue of at most 4096 output samples.

    `push` converts a block and queues the result (samples that find the queue full are dropped);
    `pull` takes the oldest samples, padding the front with zeros when fewer are held.

    libsoxr works in blocks: it holds back up to a few hundred samples and then releases them at
    once, so the queue starts with `getPreroll()` zeros (576 up to a factor of 1.3, 448 × factor
    above: 12 ms at 48 kHz) that cover the largest hold-back. A steady stream of pushes and pulls
    of matching lengths then never finds the queue short, whatever the block size, for factors up
    to 4 (192 kHz from the slowest chip rate).

    Neither call allocates on a retunable converter: construction and reset run it over 32,768
    samples of silence in 2048-sample blocks, which grows its buffers to their working size. A
    fixed one does the same at its first push, pull or getNumHeld after construction or reset, on
    the thread that uses it (an export's, never the audio thread).

    A fixed-ratio converter (exports: its output never changes) is designed for one pair of rates;
    a new pair needs a new ChannelResampler, made off the audio thread. A retunable one (listening)
    is libsoxr's variable-rate converter (110-120 dB signal to noise and distortion, like the fixed
    one's, at about twice its CPU): `retune` moves it to any new pair of rates at once, without
    allocating, without a gap and keeping everything it holds, so a clock knob can turn while it
    plays.
*/
class ChannelResampler
{
public:
    static constexpr int queueCapacity = 4096;
    static constexpr double minFactor = 0.1;
    static constexpr double maxFactor = 6.0;
    static constexpr int warmUpBlocks = 16;

    enum class Ratio
    {
        fixed,
        retunable
    };

    ChannelResampler(double inputRateHz, double outputRateHz, Ratio ratio = Ratio::fixed);
    ~ChannelResampler();
    ChannelResampler(const ChannelResampler&) = delete;
    ChannelResampler& operator=(const ChannelResampler&) = delete;

    /** Output ÷ input, kept inside the converter's range. */
    double getFactor() const noexcept { return factor; }
    double getInputRate() const noexcept { return inputRate; }
    double getOutputRate() const noexcept { return outputRate; }
    /** Zeros queued ahead of the first converted sample. */
    int getPreroll() const noexcept { return preroll; }

    /** Back to the state after construction: a fresh converter and the pre-roll (allocates). */
    void reset() noexcept;
    /**
        A retunable converter takes the new rates from its next push on (audio thread safe) and
        returns true; a fixed one returns false and stays as it is.
    */
    bool retune(double inputRateHz, double outputRateHz) noexcept;
    bool isRetunable() const noexcept { return ratio == Ratio::retunable; }

    void push(const float* input, int numSamples) noexcept;
    void pull(float* output, int numSamples) noexcept;
    int getNumHeld() noexcept
    {
        if (warmUpPending)
            warmUp();
        return held;
    }

private:
    double inputRate = 0, outputRate = 0, factor = 1;
    Ratio ratio = Ratio::fixed;
    int preroll = 0;
    soxr* handle = nullptr;
    std::array<float, queueCapacity> converted{};
    std::array<float, queueCapacity> queue{}; // ring buffer: `held` samples from `readIndex`
    int readIndex = 0;
    int held = 0;
    bool warmUpPending = false;

    /** Clears the converter, runs it over silence and queues what completes the pre-roll. */
    void warmUp() noexcept;
};
