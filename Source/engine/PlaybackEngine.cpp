#include "engine/PlaybackEngine.h"

#include "chips/YM2612Registers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

PlaybackEngine::PlaybackEngine()
    : sn(double(constructionYmClock / 144), constructionSnClock),
      seekSn(double(constructionYmClock / 144), constructionSnClock)
{
    const double inRate = internalRate.load();
    auto converters = makeResamplers(inRate, deviceRate.load());
    swapResamplers(converters);
    mainFilter = std::make_unique<LowPassFilter>(inRate, filterCutoff.load());
    for (auto& f : channelFilters)
        f = std::make_unique<LowPassFilter>(inRate, filterCutoff.load());
    mainDcBlocker.setSampleRate(inRate);
    for (auto& d : channelDcBlockers)
        d.setSampleRate(inRate);

    mixLeft.assign(maxBlock, 0.0f);
    mixRight.assign(maxBlock, 0.0f);
    pulledLeft.assign(maxBlock, 0.0f);
    pulledRight.assign(maxBlock, 0.0f);
    planesLeft.assign(size_t(numChannels) * maxBlock, 0.0f);
    planesRight.assign(size_t(numChannels) * maxBlock, 0.0f);
}

PlaybackEngine::~PlaybackEngine() = default;

PlaybackEngine& PlaybackEngine::getInstance()
{
    static std::atomic<PlaybackEngine*> instance{nullptr};
    static std::recursive_mutex creationLock;
    static bool creating = false;

    if (auto* existing = instance.load(std::memory_order_acquire))
        return *existing;

    const std::lock_guard<std::recursive_mutex> lock(creationLock);
    if (auto* existing = instance.load(std::memory_order_relaxed))
        return *existing;
    if (creating)
    {
        // The constructor asked for the instance it is building.
        jassertfalse;
        std::terminate();
    }
    creating = true;
    auto* created = new PlaybackEngine(); // never deleted: audio may still be running at exit
    creating = false;
    instance.store(created, std::memory_order_release);
    return *created;
}

// ---- Tune ----------------------------------------------------------------------------------------

VgmFile::LoadStatus PlaybackEngine::loadFile(const juce::File& file)
{
    const std::lock_guard<std::mutex> control(controlLock);

    // Reading and compiling happen here, on the caller's thread, while playback goes on.
    auto loaded = VgmFile::load(file);
    if (!loaded.ok())
        return loaded.status;

    std::unique_ptr<VgmPlayer> next;
    try
    {
        next = std::make_unique<VgmPlayer>(std::move(loaded.file));
    }
    catch (const std::bad_alloc&)
    {
        return VgmFile::LoadStatus::tooLarge;
    }
    if (!(next->totalLength <= VgmFile::maxPlaySeconds))
        return VgmFile::LoadStatus::tooLong;
    const auto& info = next->file->getInfo();
    const juce::String title = info.title, game = info.game, author = info.author;

    std::unique_ptr<VgmPlayer> staleTwin;
    {
        const std::lock_guard<std::mutex> lock(renderLock);
        const std::lock_guard<std::mutex> output(outputLock);
        next->internalRate = internalRate.load();
        next->rateRatio = vgmRate.load() / logRate;
        player.swap(next);
        psgPlayer.swap(staleTwin);
        resetChips();
        publishPlayState();
    }
    next.reset(); // the previous tune, freed outside the lock and off the audio thread
    staleTwin.reset();

    const std::lock_guard<std::mutex> lock(infoLock);
    tuneFile = file;
    tuneTitle = title;
    tuneGame = game;
    tuneAuthor = author;
    tuneLoaded.store(true);
    return VgmFile::LoadStatus::loaded;
}

bool PlaybackEngine::hasTune() const noexcept
{
    return tuneLoaded.load();
}

juce::File PlaybackEngine::getFile() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneFile;
}

juce::String PlaybackEngine::getTitle() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneTitle;
}

juce::String PlaybackEngine::getGame() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneGame;
}

juce::String PlaybackEngine::getAuthor() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneAuthor;
}

void PlaybackEngine::seek(double seconds)
{
    const std::lock_guard<std::mutex> control(controlLock);
    // The player is only replaced under controlLock, so it stays put here; its compiled facts
    // never change, and the twin below has a play state of its own.
    if (player == nullptr)
        return;
    if (!(seconds < player->totalLength))
    {
        const std::lock_guard<std::mutex> lock(renderLock);
        resetChips();
        publishPlayState();
        return;
    }

    requestedSeekTarget.store(std::max(0.0, seconds), std::memory_order_relaxed);
    seekInProgress.store(true, std::memory_order_release);

    // The replay (up to millions of events on a long DAC log) runs here, not on the audio thread.
    const auto twin = player->makeTwin();
    seekYm.reset();
    seekSn.reset();
    twin->seek(seconds);
    twin->fastForward(seekYm, seekSn);

    {
        const std::lock_guard<std::mutex> lock(renderLock);
        player->takeSeekResult(*twin);
        ym.copyResetStateFrom(seekYm);
        sn.copyStateFrom(seekSn);
        publishPlayState();
    }
    seekInProgress.store(false, std::memory_order_release);
}

void PlaybackEngine::rewind()
{
    const std::lock_guard<std::mutex> control(controlLock);
    const std::lock_guard<std::mutex> lock(renderLock);
    if (player == nullptr)
        return;
    resetChips();
    player->rewind();
    publishPlayState();
}

void PlaybackEngine::resetChips() noexcept
{
    // A reset clears the YM2612's mute flags; the engine's own flags are put back at once.
    ym.reset();
    sn.reset();
    for (int index = 0; index < numChannels; ++index)
    {
        const bool isMuted = muted[size_t(index)].load(std::memory_order_relaxed);
        if (index < 6)
            ym.setMuted(index, isMuted);
        else
            sn.setMuted(index - 6, isMuted);
    }
}

void PlaybackEngine::publishPlayState() noexcept
{
    const bool loaded = player != nullptr;
    publishedPosition.store(loaded ? player->position : 0.0, std::memory_order_relaxed);
    publishedTotalLength.store(loaded ? player->totalLength : 0.0, std::memory_order_relaxed);
    publishedFinished.store(loaded && player->finished, std::memory_order_relaxed);
    publishedSeeking.store(loaded && player->seeking, std::memory_order_relaxed);
    publishedSeekTarget.store(loaded ? player->seekTarget : 0.0, std::memory_order_relaxed);
    publishedLoopCount.store(loaded ? player->loopCount : 0, std::memory_order_relaxed);
}

// ---- Settings ------------------------------------------------------------------------------------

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

// ---- Rendering -----------------------------------------------------------------------------------

int PlaybackEngine::maxSliceFrames() const noexcept
{
    // Largest frame count whose internal sample count (rounded up) still fits the work buffers.
    const double factor = mainResamplers[0]->getFactor();
    return std::clamp(int(std::floor((maxBlock - 2) * factor)), 1, maxBlock);
}

uint32_t PlaybackEngine::internalSamplesFor(int numFrames, double& exact) const noexcept
{
    // Round down while ahead by a sample or more, up otherwise: the surplus stays in [0, 2) and
    // on average a block makes exactly numFrames × internal rate ÷ device rate samples.
    exact = numFrames / mainResamplers[0]->getFactor();
    return uint32_t(sampleSurplus >= 1.0 ? std::floor(exact) : std::ceil(exact));
}

void PlaybackEngine::stepPlayer() noexcept
{
    if (player == nullptr)
        return;
    player->speed = speed.load(std::memory_order_relaxed);
    player->step(ym, sn);
}

void PlaybackEngine::step()
{
    const std::lock_guard<std::mutex> lock(renderLock);
    stepPlayer();
    publishPlayState();
}

uint32_t PlaybackEngine::render(int numSamples, float* outLeft, float* outRight, float* ymChannelValues,
                                float* snChannelValues, ScopeSink* scopeSink)
{
    if (numSamples <= 0)
        return 0;
    // Never wait on the audio thread: if a change is being swapped in right now, this block is
    // silence (counted) and the next one plays on.
    std::unique_lock<std::mutex> lock(renderLock, std::try_to_lock);
    if (!lock.owns_lock())
        skippedBlocks.fetch_add(1, std::memory_order_relaxed);
    if (!lock.owns_lock() || player == nullptr)
    {
        std::fill(outLeft, outLeft + numSamples, 0.0f);
        std::fill(outRight, outRight + numSamples, 0.0f);
        if (ymChannelValues != nullptr)
            std::fill(ymChannelValues, ymChannelValues + 6, 0.0f);
        if (snChannelValues != nullptr)
            std::fill(snChannelValues, snChannelValues + 4, 0.0f);
        return 0;
    }

    uint32_t made = 0;
    const int slice = maxSliceFrames();
    for (int done = 0; done < numSamples; done += slice)
    {
        const int frames = std::min(slice, numSamples - done);
        made +=
            renderMixSlice(frames, outLeft + done, outRight + done, ymChannelValues, snChannelValues, scopeSink, false);
    }
    publishPlayState();
    return made;
}

uint32_t PlaybackEngine::renderMixSlice(int numFrames, float* outLeft, float* outRight, float* ym6, float* sn4,
                                        ScopeSink* sink, bool withFade) noexcept
{
    const uint32_t count = renderMixChips(numFrames, mixLeft.data(), mixRight.data(), ym6, sn4, sink, withFade);
    outputMix(mixLeft.data(), mixRight.data(), count, numFrames, outLeft, outRight);
    return count;
}

uint32_t PlaybackEngine::renderMixChips(int numFrames, float* chipLeft, float* chipRight, float* ym6, float* sn4,
                                        ScopeSink* sink, bool withFade) noexcept
{
    double exact = 0;
    const uint32_t count = internalSamplesFor(numFrames, exact);
    const bool isPaused = paused.load(std::memory_order_relaxed);
    const float ymGain = ymLevel.load(std::memory_order_relaxed);
    const float snGain = snLevel.load(std::memory_order_relaxed);
    float ymScratch[6], snScratch[4];
    float* ymValues = ym6 != nullptr ? ym6 : ymScratch;
    float* snValues = sn4 != nullptr ? sn4 : snScratch;

    for (uint32_t i = 0; i < count; ++i)
    {
        // Paused: the log stands still but the chips keep sounding (held notes, decays).
        if (!isPaused)
            stepPlayer();
        float yl, yr, sl, sr;
        ym.renderStereo(yl, yr, ymValues);
        sn.renderStereo(sl, sr, snValues);
        float left = ymGain * yl + snGain * sl;
        float right = ymGain * yr + snGain * sr;
        if (withFade)
        {
            left = float(left * fadeGain);
            right = float(right * fadeGain);
            updateFade();
        }
        chipLeft[i] = left;
        chipRight[i] = right;
        if (sink != nullptr)
        {
            sink->pushYmSamples(ymValues);
            sink->pushSnSamples(snValues);
        }
    }
    sampleSurplus += count - exact;
    return count;
}

void PlaybackEngine::outputMix(float* chipLeft, float* chipRight, uint32_t count, int numFrames, float* outLeft,
                               float* outRight) noexcept
{
    mainFilter->process(chipLeft, chipRight, int(count));
    mainDcBlocker.process(chipLeft, chipRight, int(count));
    mainResamplers[0]->push(chipLeft, int(count));
    mainResamplers[1]->push(chipRight, int(count));
    mainResamplers[0]->pull(pulledLeft.data(), numFrames);
    mainResamplers[1]->pull(pulledRight.data(), numFrames);

    const float gain = mainLevel.load(std::memory_order_relaxed);
    for (int k = 0; k < numFrames; ++k)
    {
        outLeft[k] = pulledLeft[size_t(k)] * gain;
        outRight[k] = pulledRight[size_t(k)] * gain;
    }
}

uint64_t PlaybackEngine::countExportBatches() const
{
    const std::lock_guard<std::mutex> lock(renderLock);
    if (player == nullptr)
        return 0;
    // Log seconds pass at speed × log rate ÷ 44100 per real second; the fade is in real seconds.
    // A looping tune fades once its loop has been passed exportLoops times after the intro.
    const double logPerReal = player->rateRatio * speed.load(std::memory_order_relaxed);
    const double realSeconds =
        player->looping ? (player->loopTime + exportLoops * (player->totalLength - player->loopTime)) / logPerReal +
                              exportFadeSeconds
                        : player->totalLength / logPerReal;
    const double batches = std::ceil(realSeconds * deviceRate.load() / 64.0);
    // Lengths are bounded at load (VgmFile::maxPlaySeconds); this only guards odd settings.
    return batches > 0.0 && batches < 1.0e15 ? uint64_t(batches) : 0;
}

void PlaybackEngine::restartForExport()
{
    const std::lock_guard<std::mutex> control(controlLock);
    // The twin that replays the PSG writes for output halves that run the SN76489 (at the top).
    std::unique_ptr<VgmPlayer> twin = player != nullptr ? player->makeTwin() : nullptr;
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    if (player != nullptr)
        player->rewind();
    psgPlayer.swap(twin);
    resetChips();
    mainFilter->reset();
    for (auto& f : channelFilters)
        f->reset();
    mainDcBlocker.reset();
    for (auto& d : channelDcBlockers)
        d.reset();
    for (auto& r : mainResamplers)
        r->reset();
    for (int c = 0; c < numChannels; ++c)
    {
        channelResamplersLeft[size_t(c)]->reset();
        channelResamplersRight[size_t(c)]->reset();
    }
    sampleSurplus = 0.0;
    fadeGain = 1.0;
    fading = false;
    exportFinished = false;
    publishPlayState();
}

void PlaybackEngine::updateFade() noexcept
{
    if (player == nullptr)
        return;
    if (player->loopCount >= exportLoops)
        fading = true;
    if (fading)
    {
        fadeGain -= 1.0 / (internalRate.load(std::memory_order_relaxed) * exportFadeSeconds);
        if (fadeGain <= 0.0)
        {
            fadeGain = 0.0;
            fading = false;
            exportFinished = true;
        }
    }
    if (player->finished)
    {
        fadeGain = 0.0;
        fading = false;
        exportFinished = true;
    }
}

void PlaybackEngine::prepareOfflineBatch(OfflineBatch& batch, int numFrames, bool channels, bool psgInOutputHalf) const
{
    // Every slice rounds its sample count up by at most one above the exact share.
    const std::lock_guard<std::mutex> lock(renderLock);
    const int slice = maxSliceFrames();
    const int slices = (numFrames + slice - 1) / slice;
    batch.numFrames = numFrames;
    batch.planes = channels ? numChannels : 1;
    batch.capacity = size_t(std::ceil(numFrames / mainResamplers[0]->getFactor())) + size_t(2 * slices) + 2;
    batch.slices.assign(size_t(slices), {});
    for (int s = 0; s < slices; ++s)
        batch.slices[size_t(s)].frames = std::min(slice, numFrames - s * slice);
    batch.left.assign(size_t(batch.planes) * batch.capacity, 0.0f);
    batch.right.assign(size_t(batch.planes) * batch.capacity, 0.0f);
    batch.planesFinished = 0;
    batch.framesLeft.assign(channels ? size_t(numChannels * numFrames) : 0, 0.0f);
    batch.framesRight.assign(batch.framesLeft.size(), 0.0f);
    batch.psgInOutputHalf = psgInOutputHalf && !channels;
    batch.fades.assign(batch.psgInOutputHalf ? batch.capacity : 0, 0.0);
}

uint32_t PlaybackEngine::renderOfflineChips(OfflineBatch& batch, int planesToFinish)
{
    const std::lock_guard<std::mutex> lock(renderLock);
    const double factor = mainResamplers[0]->getFactor();
    size_t offset = 0;
    uint32_t made = 0;
    for (auto& slice : batch.slices)
    {
        // The plan was made for these rates; a slice that would no longer fit stays silent.
        slice.count = 0;
        if (offset + size_t(std::ceil(slice.frames / factor)) > batch.capacity)
            continue;
        float* planeLeft = batch.left.data() + offset;
        float* planeRight = batch.right.data() + offset;
        if (batch.planes != 1)
            slice.count = renderChannelChips(slice.frames, planeLeft, planeRight, batch.capacity);
        else if (batch.psgInOutputHalf)
            slice.count = renderYmChips(slice, planeLeft, planeRight, batch.fades.data() + offset);
        else
            slice.count = renderMixChips(slice.frames, planeLeft, planeRight, nullptr, nullptr, nullptr, true);
        offset += slice.count;
        made += slice.count;
    }
    // Under renderLock, which every change of filters or converters takes as well.
    batch.planesFinished = batch.planes == 1 ? 0 : std::clamp(planesToFinish, 0, numChannels);
    outputBatchChannels(batch, 0, batch.planesFinished, batch.framesLeft.data(), batch.framesRight.data());
    publishPlayState();
    return made;
}

void PlaybackEngine::outputBatchChannels(OfflineBatch& batch, int firstPlane, int endPlane, float* left,
                                         float* right) noexcept
{
    size_t offset = 0;
    int frameOffset = 0;
    for (const auto& slice : batch.slices)
    {
        outputChannels(batch.left.data() + offset, batch.right.data() + offset, batch.capacity, slice.count,
                       slice.frames, frameOffset, batch.numFrames, left, right, firstPlane, endPlane);
        offset += slice.count;
        frameOffset += slice.frames;
    }
}

void PlaybackEngine::renderOfflineOutput(OfflineBatch& batch, float* left, float* right)
{
    const std::lock_guard<std::mutex> lock(outputLock);
    if (batch.planes == 1)
    {
        size_t offset = 0;
        int frameOffset = 0;
        for (const auto& slice : batch.slices)
        {
            if (batch.psgInOutputHalf)
                mixPsg(slice, batch.left.data() + offset, batch.right.data() + offset, batch.fades.data() + offset);
            outputMix(batch.left.data() + offset, batch.right.data() + offset, slice.count, slice.frames,
                      left + frameOffset, right + frameOffset);
            offset += slice.count;
            frameOffset += slice.frames;
        }
        return;
    }
    const size_t finished = size_t(batch.planesFinished * batch.numFrames);
    std::copy_n(batch.framesLeft.data(), finished, left);
    std::copy_n(batch.framesRight.data(), finished, right);
    outputBatchChannels(batch, batch.planesFinished, numChannels, left, right);
}

uint32_t PlaybackEngine::renderStereoOffline(int numFrames, float* left, float* right)
{
    if (numFrames <= 0)
        return 0;
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    uint32_t made = 0;
    const int slice = maxSliceFrames();
    for (int done = 0; done < numFrames; done += slice)
    {
        const int frames = std::min(slice, numFrames - done);
        made += renderMixSlice(frames, left + done, right + done, nullptr, nullptr, nullptr, true);
    }
    publishPlayState();
    return made;
}

uint32_t PlaybackEngine::renderChannelsOffline(int numFrames, float* left, float* right)
{
    if (numFrames <= 0)
        return 0;
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    uint32_t made = 0;
    const int slice = maxSliceFrames();
    for (int done = 0; done < numFrames; done += slice)
    {
        const int frames = std::min(slice, numFrames - done);
        const uint32_t count = renderChannelChips(frames, planesLeft.data(), planesRight.data(), maxBlock);
        outputChannels(planesLeft.data(), planesRight.data(), maxBlock, count, frames, done, numFrames, left, right);
        made += count;
    }
    publishPlayState();
    return made;
}

namespace
{
/** Stands in for the SN76489 while the chip half steps the player: the output half replays these. */
struct IgnoredPsgWrites
{
    void writeData(uint8_t) noexcept {}
    void writeStereo(uint8_t) noexcept {}
};

/** Stands in for the YM2612 while the output half's twin player replays the PSG writes. */
struct IgnoredFmWrites
{
    int dacValue = 0;
};

void writeYM2612Register(IgnoredFmWrites&, uint8_t, uint8_t, uint8_t) noexcept {}
} // namespace

uint32_t PlaybackEngine::renderYmChips(OfflineBatch::Slice& slice, float* ymLeft, float* ymRight,
                                       double* fades) noexcept
{
    // The settings are taken once per slice so that the twin player replays with exactly these.
    double exact = 0;
    const uint32_t count = internalSamplesFor(slice.frames, exact);
    slice.paused = paused.load(std::memory_order_relaxed);
    slice.speed = speed.load(std::memory_order_relaxed);
    slice.ymLevel = ymLevel.load(std::memory_order_relaxed);
    slice.snLevel = snLevel.load(std::memory_order_relaxed);
    IgnoredPsgWrites psgWrites;
    float scope[6];
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!slice.paused && player != nullptr)
        {
            player->speed = slice.speed;
            player->step(ym, psgWrites);
        }
        ym.renderStereo(ymLeft[i], ymRight[i], scope);
        fades[i] = fadeGain;
        updateFade();
    }
    sampleSurplus += count - exact;
    return count;
}

void PlaybackEngine::mixPsg(const OfflineBatch::Slice& slice, float* chipLeft, float* chipRight,
                            const double* fades) noexcept
{
    IgnoredFmWrites fmWrites;
    float scope[4];
    for (uint32_t i = 0; i < slice.count; ++i)
    {
        if (!slice.paused && psgPlayer != nullptr)
        {
            psgPlayer->speed = slice.speed;
            psgPlayer->step(fmWrites, sn);
        }
        float sl, sr;
        sn.renderStereo(sl, sr, scope);
        // The arithmetic of renderMixChips, with the fade gain the chip half saw at this sample.
        const float left = slice.ymLevel * chipLeft[i] + slice.snLevel * sl;
        const float right = slice.ymLevel * chipRight[i] + slice.snLevel * sr;
        chipLeft[i] = float(left * fades[i]);
        chipRight[i] = float(right * fades[i]);
    }
}

uint32_t PlaybackEngine::renderChannelChips(int numFrames, float* chipLeft, float* chipRight,
                                            size_t planeCapacity) noexcept
{
    double exact = 0;
    const uint32_t count = internalSamplesFor(numFrames, exact);
    const bool isPaused = paused.load(std::memory_order_relaxed);
    const float ymGain = ymLevel.load(std::memory_order_relaxed);
    const float snGain = snLevel.load(std::memory_order_relaxed);

    for (uint32_t i = 0; i < count; ++i)
    {
        if (!isPaused)
            stepPlayer();
        float yl[6], yr[6], sl[4], sr[4];
        ym.renderChannels(yl, yr);
        sn.renderChannels(sl, sr);
        for (size_t p = 0; p < size_t(numChannels); ++p)
        {
            const float l = p < 6 ? ymGain * yl[p] : snGain * sl[p - 6];
            const float r = p < 6 ? ymGain * yr[p] : snGain * sr[p - 6];
            chipLeft[p * planeCapacity + i] = float(l * fadeGain);
            chipRight[p * planeCapacity + i] = float(r * fadeGain);
        }
        updateFade();
    }
    sampleSurplus += count - exact;
    return count;
}

void PlaybackEngine::outputChannels(float* chipLeft, float* chipRight, size_t planeCapacity, uint32_t count,
                                    int numFrames, int frameOffset, int planeStride, float* left, float* right,
                                    int firstPlane, int endPlane) noexcept
{
    const float gain = mainLevel.load(std::memory_order_relaxed);
    for (size_t p = size_t(firstPlane); p < size_t(endPlane); ++p)
    {
        float* planeLeft = chipLeft + p * planeCapacity;
        float* planeRight = chipRight + p * planeCapacity;
        channelFilters[p]->process(planeLeft, planeRight, int(count));
        channelDcBlockers[p].process(planeLeft, planeRight, int(count));
        channelResamplersLeft[p]->push(planeLeft, int(count));
        channelResamplersRight[p]->push(planeRight, int(count));

        float* outLeft = left + p * size_t(planeStride) + size_t(frameOffset);
        float* outRight = right + p * size_t(planeStride) + size_t(frameOffset);
        channelResamplersLeft[p]->pull(outLeft, numFrames);
        channelResamplersRight[p]->pull(outRight, numFrames);
        for (int k = 0; k < numFrames; ++k)
        {
            outLeft[k] *= gain;
            outRight[k] *= gain;
        }
    }
}
