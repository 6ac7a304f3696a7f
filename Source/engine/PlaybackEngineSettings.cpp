#include "engine/PlaybackEngine.h"

#include "chips/YM2612Registers.h"

// The engine's settings: clocks, rates, the low-pass filter, the resampler sets and the mutes.

#include <algorithm>
#include <cmath>

void PlaybackEngine::setYmClock(uint32_t hz)
{
    const uint32_t rate = hz / 144; // one YM2612 sample every 144 input clocks
    if (rate == 0)
        return;
    // New converters are designed here, swapped in under the lock and the old ones freed after it.
    auto converters = makeResamplers(rate, deviceRate.load());
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    ymClock.store(hz);
    internalRate.store(rate);
    if (player != nullptr)
        player->internalRate = rate;
    if (psgPlayer != nullptr)
        psgPlayer->internalRate = rate;
    sn.setSampleRate(rate);
    redesignFilters();
    swapResamplers(converters);
}

void PlaybackEngine::setDeviceRate(uint32_t hz)
{
    if (hz == 0)
        return;
    auto converters = makeResamplers(internalRate.load(), hz);
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    deviceRate.store(hz);
    swapResamplers(converters);
}

void PlaybackEngine::setSnClock(uint32_t hz)
{
    snClock.store(hz);
    sn.setClock(hz);
}

void PlaybackEngine::setVgmRate(double logSamplesPerSecond)
{
    const std::lock_guard<std::mutex> lock(renderLock);
    vgmRate.store(logSamplesPerSecond);
    if (player != nullptr)
        player->rateRatio = logSamplesPerSecond / logRate;
    if (psgPlayer != nullptr)
        psgPlayer->rateRatio = logSamplesPerSecond / logRate;
}

void PlaybackEngine::setFilterCutoff(double hz)
{
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    filterCutoff.store(hz);
    redesignFilters();
}

void PlaybackEngine::setDeviceGain(float gain) noexcept
{
    deviceGain.store(std::isfinite(gain) ? std::clamp(gain, 0.0f, 4.0f) : 0.0f, std::memory_order_relaxed);
}

void PlaybackEngine::setChannelMuted(int index, bool shouldBeMuted) noexcept
{
    if (index < 0 || index >= numChannels)
        return;
    muted[size_t(index)].store(shouldBeMuted, std::memory_order_relaxed);
    if (index < 6)
        ym.setMuted(index, shouldBeMuted);
    else
        sn.setMuted(index - 6, shouldBeMuted);
}

bool PlaybackEngine::isChannelMuted(int index) const noexcept
{
    return index >= 0 && index < numChannels && muted[size_t(index)].load(std::memory_order_relaxed);
}

void PlaybackEngine::redesignFilters() noexcept
{
    // New coefficients glide in over 512 samples; the filter state is kept.
    const double rate = internalRate.load();
    const double cutoff = filterCutoff.load();
    mainFilter->setParameters(rate, cutoff);
    for (auto& f : channelFilters)
        f->setParameters(rate, cutoff);
    mainDcBlocker.setSampleRate(rate);
    for (auto& d : channelDcBlockers)
        d.setSampleRate(rate);
}

PlaybackEngine::ResamplerSet PlaybackEngine::makeResamplers(double inRate, double outRate)
{
    ResamplerSet set;
    for (auto& r : set)
        r = std::make_unique<ChannelResampler>(inRate, outRate);
    return set;
}

void PlaybackEngine::swapResamplers(ResamplerSet& set) noexcept
{
    // A converter is designed for one pair of rates: the new ones start afresh (queue at its pre-roll).
    size_t next = 0;
    for (auto& r : mainResamplers)
        std::swap(r, set[next++]);
    for (int c = 0; c < numChannels; ++c)
    {
        std::swap(channelResamplersLeft[size_t(c)], set[next++]);
        std::swap(channelResamplersRight[size_t(c)], set[next++]);
    }
}
