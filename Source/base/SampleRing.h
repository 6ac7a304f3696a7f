#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

/**
    A single-producer single-consumer ring of floats: the audio thread pushes, the message thread
    drains. Neither side allocates, locks or waits; a push into a full ring drops the sample
    (the scope shows a gap rather than stalling the audio).
*/
template <uint32_t capacityPowerOfTwo> class SampleRing
{
    static_assert((capacityPowerOfTwo & (capacityPowerOfTwo - 1)) == 0, "capacity must be a power of two");

public:
    /** Producer side. Returns false (and drops the sample) when the ring is full. */
    bool push(float sample) noexcept
    {
        const uint32_t write = writeIndex.load(std::memory_order_relaxed);
        if (write - readIndex.load(std::memory_order_acquire) >= capacityPowerOfTwo)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        samples[write & mask] = sample;
        writeIndex.store(write + 1, std::memory_order_release);
        return true;
    }

    /** Producer side: pushes `count` values read `stride` floats apart from `first`, in order; those
        that do not fit are dropped (and counted). One hand-over for the whole run. */
    void pushStrided(const float* first, int stride, int count) noexcept
    {
        const uint32_t write = writeIndex.load(std::memory_order_relaxed);
        const uint32_t room = capacityPowerOfTwo - (write - readIndex.load(std::memory_order_acquire));
        const uint32_t fitting = count < 0 ? 0u : std::min(uint32_t(count), room);
        for (uint32_t i = 0; i < fitting; ++i)
            samples[(write + i) & mask] = first[size_t(i) * size_t(stride)];
        writeIndex.store(write + fitting, std::memory_order_release);
        if (fitting < uint32_t(std::max(count, 0)))
            dropped.fetch_add(uint32_t(count) - fitting, std::memory_order_relaxed);
    }

    /** Consumer side: hands every waiting sample to fn(const float* run, int count), in order. */
    template <typename Fn> void drain(Fn&& fn)
    {
        const uint32_t read = readIndex.load(std::memory_order_relaxed);
        const uint32_t available = writeIndex.load(std::memory_order_acquire) - read;
        const uint32_t start = read & mask;
        const uint32_t firstRun = available < capacityPowerOfTwo - start ? available : capacityPowerOfTwo - start;
        if (firstRun > 0)
            fn(samples.data() + start, (int)firstRun);
        if (available > firstRun)
            fn(samples.data(), (int)(available - firstRun));
        readIndex.store(read + available, std::memory_order_release);
    }

    uint32_t droppedCount() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t mask = capacityPowerOfTwo - 1;
    std::array<float, capacityPowerOfTwo> samples{};
    alignas(64) std::atomic<uint32_t> writeIndex{0};
    alignas(64) std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> dropped{0};
};
