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
    ymClock.store(hz);
    internalRate.store(rate);
    if (purpose == Purpose::listening)
        return; // the next block retunes the converters: no lock, no allocation, no gap
    // New converters are designed here, swapped in under the lock and the old ones freed after it.
    auto converters = makeResamplers(rate, deviceRate.load());
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    adoptSettings(&converters);
}

void PlaybackEngine::setDeviceRate(uint32_t hz)
{
    if (hz == 0)
        return;
    deviceRate.store(hz);
    if (purpose == Purpose::listening)
        return;
    auto converters = makeResamplers(internalRate.load(), hz);
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    adoptSettings(&converters);
}

void PlaybackEngine::setSnClock(uint32_t hz)
{
    snClock.store(hz);
    sn.setClock(hz);
}

void PlaybackEngine::setVgmRate(double logSamplesPerSecond)
{
    vgmRate.store(logSamplesPerSecond);
    if (purpose == Purpose::listening)
        return;
    const std::lock_guard<std::mutex> lock(renderLock);
    adoptSettings();
}

void PlaybackEngine::setFilterCutoff(double hz)
{
    filterCutoff.store(hz);
    if (purpose == Purpose::listening)
        return;
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    adoptSettings();
}

void PlaybackEngine::adoptSettings(ResamplerSet* fresh) noexcept
{
    const uint32_t rate = internalRate.load(std::memory_order_relaxed);
    const uint32_t device = deviceRate.load(std::memory_order_relaxed);
    const double rateRatio = vgmRate.load(std::memory_order_relaxed) / logRate;
    const double cutoff = filterCutoff.load(std::memory_order_relaxed);
    const bool newRates = rate != adoptedInternalRate || device != adoptedDeviceRate;
    const bool newFilters = rate != adoptedInternalRate || cutoff != adoptedCutoff;
    adoptedInternalRate = rate;
    adoptedDeviceRate = device;
    adoptedRateRatio = rateRatio;
    adoptedCutoff = cutoff;
    if (player != nullptr)
    {
        player->internalRate = rate;
        player->rateRatio = rateRatio;
    }
    sn.setSampleRate(rate);
    if (newFilters)
        redesignFilters(rate, cutoff);
    if (fresh != nullptr)
        swapResamplers(*fresh);
    else if (newRates)
    {
        // A converter that cannot be retuned keeps its rates; only offline engines have those,
        // and they always bring fresh converters.
        for (auto& r : mainResamplers)
            r->retune(rate, device);
        for (int c = 0; c < numChannels; ++c)
        {
            channelResamplersLeft[size_t(c)]->retune(rate, device);
            channelResamplersRight[size_t(c)]->retune(rate, device);
        }
    }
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

void PlaybackEngine::redesignFilters(double rate, double cutoff) noexcept
{
    // New coefficients glide in over 512 samples; the filter state is kept.
    mainFilter->setParameters(rate, cutoff);
    for (auto& f : channelFilters)
        f->setParameters(rate, cutoff);
    mainDcBlocker.setSampleRate(rate);
    for (auto& d : channelDcBlockers)
        d.setSampleRate(rate);
}

PlaybackEngine::ResamplerSet PlaybackEngine::makeResamplers(double inRate, double outRate) const
{
    const auto ratio =
        purpose == Purpose::listening ? ChannelResampler::Ratio::retunable : ChannelResampler::Ratio::fixed;
    ResamplerSet set;
    for (auto& r : set)
        r = std::make_unique<ChannelResampler>(inRate, outRate, ratio);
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
