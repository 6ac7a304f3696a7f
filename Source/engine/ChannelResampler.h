#pragma once

#include <array>

/**
    One audio channel converted from the internal chip rate to an output rate with libresample
    (high quality, factors 0.1 to 6.0), followed by a queue of at most 4096 output samples.

    `push` converts a block and queues the result (samples that find the queue full are dropped);
    `pull` takes the oldest samples, padding the front with zeros when fewer are held. The
    converter's own delay makes the first blocks start with zeros.

    Neither call allocates. Rates change in place: the converter state and the queue are kept.
*/
class ChannelResampler
{
public:
    static constexpr int queueCapacity = 4096;
    static constexpr double minFactor = 0.1;
    static constexpr double maxFactor = 6.0;

    ChannelResampler(double inputRateHz, double outputRateHz);
    ~ChannelResampler();
    ChannelResampler(const ChannelResampler&) = delete;
    ChannelResampler& operator=(const ChannelResampler&) = delete;

    /** Output ÷ input, kept inside the converter's range. */
    void setRates(double inputRateHz, double outputRateHz) noexcept;
    double getFactor() const noexcept { return factor; }
    double getInputRate() const noexcept { return inputRate; }
    double getOutputRate() const noexcept { return outputRate; }

    /** Back to the state after construction: a fresh converter and an empty queue (allocates). */
    void reset();

    void push(const float* input, int numSamples) noexcept;
    void pull(float* output, int numSamples) noexcept;
    int getNumHeld() const noexcept { return held; }

private:
    double inputRate = 0, outputRate = 0, factor = 1;
    void* handle = nullptr;
    std::array<float, queueCapacity> converted{};
    std::array<float, queueCapacity> queue{}; // ring buffer: `held` samples from `readIndex`
    int readIndex = 0;
    int held = 0;
};
