#include "engine/ChannelResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace
{
soxr_t createConverter(double inputRate, double outputRate, ChannelResampler::Ratio ratio) noexcept
{
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    if (ratio == ChannelResampler::Ratio::retunable)
    {
        // A variable-rate converter is made for the largest input ÷ output ratio it will be asked
        // for (that of the smallest factor); the ratio itself is set before each use.
        const auto quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        soxr_error_t error = nullptr;
        const soxr_t converter =
            soxr_create(1.0 / ChannelResampler::minFactor, 1.0, 1, &error, &io, &quality, nullptr);
        if (error == nullptr && soxr_set_io_ratio(converter, inputRate / outputRate, 0) == nullptr)
            return converter;
        soxr_delete(converter);
        return nullptr;
    }
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    // Small transform blocks: the converter holds back fewer samples, so the pre-roll stays short.
    auto runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    soxr_error_t error = nullptr;
    const soxr_t converter = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    return error == nullptr ? converter : nullptr;
}
} // namespace

ChannelResampler::ChannelResampler(double inputRateHz, double outputRateHz, Ratio ratioKind)
    : inputRate(inputRateHz), outputRate(outputRateHz),
      factor(std::clamp(outputRateHz / inputRateHz, minFactor, maxFactor)), ratio(ratioKind)
{
    // The converter's largest hold-back, measured over chip rates of 48.6-55.6 kHz and output rates
    // of 5-192 kHz (factors up to 4): at most 513 output samples while downsampling, 412 input
    // samples while upsampling. About 10 % more covers it; larger factors need more than the queue.
    preroll = int(std::ceil(std::max(576.0, 448.0 * factor)));
    handle = createConverter(inputRate, inputRate * factor, ratio);
    reset();
}

ChannelResampler::~ChannelResampler()
{
    if (handle != nullptr)
        soxr_delete(handle);
}

void ChannelResampler::reset() noexcept
{
    queue.fill(0.0f);
    readIndex = 0;
    held = 0;
    warmUpPending = false;
    if (handle == nullptr)
        return;
    // An export's engine changes rates (each a new converter) and restarts before it renders, and
    // a stereo export never uses the channels' converters: a fixed one warms up at its first use.
    if (ratio == Ratio::fixed)
        warmUpPending = true;
    else
        warmUp();
}

void ChannelResampler::warmUp() noexcept
{
    warmUpPending = false;
    soxr_clear(handle);

    // libsoxr grows its buffers during the first blocks it converts. Run it over silence in the
    // largest blocks the engine pushes, so that pushes from the audio thread never allocate.
    static constexpr std::array<float, 2048> silence{};
    if (ratio == Ratio::retunable)
    {
        // Its buffers grow with the output of one push: first the largest upsampling it may be
        // retuned to, then its own rates.
        soxr_set_io_ratio(handle, 1.0 / maxFactor, 0);
        for (int block = 0; block < 2; ++block)
            push(silence.data(), int(silence.size()));
        soxr_set_io_ratio(handle, 1.0 / factor, 0); // it holds only silence: no need to clear
    }
    for (int block = 0; block < warmUpBlocks; ++block)
        push(silence.data(), int(silence.size()));

    // The converter now holds back soxr_delay() output samples of that silence, which come out
    // before the signal: the queue keeps only what completes the pre-roll.
    const int heldBack = int(std::lround(soxr_delay(handle)));
    queue.fill(0.0f);
    readIndex = 0;
    held = std::clamp(preroll - heldBack, 0, queueCapacity);
}

bool ChannelResampler::retune(double inputRateHz, double outputRateHz) noexcept
{
    if (ratio != Ratio::retunable || handle == nullptr)
        return false;
    inputRate = inputRateHz;
    outputRate = outputRateHz;
    factor = std::clamp(outputRateHz / inputRateHz, minFactor, maxFactor);
    // The new ratio holds from the next input sample on (no slew: a knob step is a step).
    soxr_set_io_ratio(handle, 1.0 / factor, 0);
    return true;
}

void ChannelResampler::push(const float* input, int numSamples) noexcept
{
    if (handle == nullptr)
        return;
    if (warmUpPending)
        warmUp();
    // The converter stops when its output is full; go on until every input sample is taken.
    size_t remaining = size_t(std::max(numSamples, 0));
    while (remaining > 0)
    {
        size_t used = 0, made = 0;
        soxr_process(handle, input, remaining, &used, converted.data(), converted.size(), &made);
        // Into the ring behind what it holds, in at most two spans; what finds it full is dropped.
        const size_t kept = std::min(made, size_t(queueCapacity - held));
        const size_t writeAt = size_t((readIndex + held) % queueCapacity);
        const size_t beforeWrap = std::min(kept, size_t(queueCapacity) - writeAt);
        std::copy_n(converted.data(), beforeWrap, queue.data() + writeAt);
        std::copy_n(converted.data() + beforeWrap, kept - beforeWrap, queue.data());
        held += int(kept);
        if (used == 0 && made == 0)
            break;
        input += used;
        remaining -= used;
    }
}

void ChannelResampler::pull(float* output, int numSamples) noexcept
{
    if (warmUpPending)
        warmUp();
    const int fromQueue = std::min(numSamples, held);
    const int zeros = numSamples - fromQueue;
    std::fill(output, output + zeros, 0.0f);
    const int beforeWrap = std::min(fromQueue, queueCapacity - readIndex);
    std::copy_n(queue.data() + readIndex, beforeWrap, output + zeros);
    std::copy_n(queue.data(), fromQueue - beforeWrap, output + zeros + beforeWrap);
    readIndex = (readIndex + fromQueue) % queueCapacity;
    held -= fromQueue;
}
