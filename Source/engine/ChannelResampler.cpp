#include "engine/ChannelResampler.h"

#include <libresample.h>

#include <algorithm>

ChannelResampler::ChannelResampler(double inputRateHz, double outputRateHz)
    : handle(resample_open(1, minFactor, maxFactor))
{
    setRates(inputRateHz, outputRateHz);
}

ChannelResampler::~ChannelResampler()
{
    if (handle != nullptr)
        resample_close(handle);
}

void ChannelResampler::reset()
{
    if (handle != nullptr)
        resample_close(handle);
    handle = resample_open(1, minFactor, maxFactor);
    queue.fill(0.0f);
    readIndex = 0;
    held = 0;
}

void ChannelResampler::setRates(double inputRateHz, double outputRateHz) noexcept
{
    inputRate = inputRateHz;
    outputRate = outputRateHz;
    factor = std::clamp(outputRate / inputRate, minFactor, maxFactor);
}

void ChannelResampler::push(const float* input, int numSamples) noexcept
{
    if (handle == nullptr)
        return;
    // libresample stops when its output is full; go on until every input sample is taken.
    auto* in = const_cast<float*>(input); // libresample's API is not const-correct; it only reads
    int remaining = numSamples;
    while (remaining > 0)
    {
        int used = 0;
        const int made =
            resample_process(handle, factor, in, remaining, 0, &used, converted.data(), int(converted.size()));
        for (int i = 0; i < made; ++i)
        {
            if (held == queueCapacity)
                break; // full: the rest of this output is dropped
            queue[size_t((readIndex + held) % queueCapacity)] = converted[size_t(i)];
            ++held;
        }
        if (used <= 0 && made <= 0)
            break;
        in += used;
        remaining -= used;
    }
}

void ChannelResampler::pull(float* output, int numSamples) noexcept
{
    const int fromQueue = std::min(numSamples, held);
    const int zeros = numSamples - fromQueue;
    std::fill(output, output + zeros, 0.0f);
    for (int i = 0; i < fromQueue; ++i)
    {
        output[zeros + i] = queue[size_t(readIndex)];
        readIndex = (readIndex + 1) % queueCapacity;
    }
    held -= fromQueue;
}
