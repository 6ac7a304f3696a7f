#include "engine/PlaybackEngine.h"

#include "chips/YM2612Registers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <thread>

PlaybackEngine::PlaybackEngine(Purpose enginePurpose)
    : sn(double(constructionYmClock / 144), constructionSnClock),
      seekSn(double(constructionYmClock / 144), constructionSnClock), purpose(enginePurpose)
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
    for (auto* psgPlane : {&psgLeft, &psgRight, &outputPsgLeft, &outputPsgRight})
        psgPlane->assign(maxBlock, 0.0f);
    psgScopes.assign(size_t(SN76489Chip::numChannels) * maxBlock, 0.0f);
    sampleFades.assign(maxBlock, 0.0);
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
    auto* created = new PlaybackEngine(Purpose::listening); // never deleted: audio may still be running at exit
    creating = false;
    instance.store(created, std::memory_order_release);
    return *created;
}

// ---- Tune ----------------------------------------------------------------------------------------

int64_t PlaybackEngine::nowMs() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void PlaybackEngine::handOver(Change& change)
{
    // The audio thread takes the change at the start of its next block, so no block finds the
    // render lock taken. When blocks have stopped (transport stopped, no device, tools), this
    // thread applies it itself; a block starting meanwhile is at worst one silent block.
    pendingChange.store(&change, std::memory_order_release);
    while (!change.adopted.load(std::memory_order_acquire))
    {
        const bool blocksStopped = nowMs() - lastBlockStartMs.load(std::memory_order_relaxed) > handOverIdleMs;
        Change* expected = &change;
        if (blocksStopped && pendingChange.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
            return applyNow(change);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PlaybackEngine::applyNow(Change& change)
{
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    applyChange(change);
}

void PlaybackEngine::handOverOrApply(Change& change)
{
    // While the transport is stopped the device pulls no blocks (at most one already begun, which
    // the lock waits out), so there is no block to wait for.
    if (isPlaying())
        handOver(change);
    else
        applyNow(change);
}

void PlaybackEngine::adoptPendingChange() noexcept
{
    if (auto* change = pendingChange.exchange(nullptr, std::memory_order_acq_rel))
    {
        applyChange(*change);
        change->adopted.store(true, std::memory_order_release); // the change belongs to its thread again
    }
}

void PlaybackEngine::applyChange(Change& change) noexcept
{
    // Pointer swaps, a chip reset or a copy of chip state: no allocation, no freeing.
    switch (change.kind)
    {
    case Change::Kind::tune:
        change.player->internalRate = adoptedInternalRate; // the rates the chips and converters run at
        change.player->rateRatio = adoptedRateRatio;
        player.swap(change.player);
        psgPlayer.swap(change.twin); // the twin of the previous tune (export output halves only)
        resetChips();
        break;
    case Change::Kind::seek:
        player->takeSeekResult(*change.twin);
        ym.copyResetStateFrom(seekYm);
        sn.copyStateFrom(seekSn);
        break;
    case Change::Kind::resetOnly:
        resetChips();
        break;
    case Change::Kind::rewind:
        if (player == nullptr)
            break;
        resetChips();
        player->rewind();
        break;
    case Change::Kind::copyYm:
        change.ymCopy->copyResetStateFrom(ym);
        break;
    }
    publishPlayState();
}

std::unique_ptr<PreparedTune> PlaybackEngine::adoptTune(std::unique_ptr<PreparedTune> tune)
{
    if (tune == nullptr || !tune->ok())
    {
        jassertfalse;
        return tune;
    }
    const std::lock_guard<std::mutex> control(controlLock);
    // In "as recorded" mode the tune's clocks are requested first, so that the block that swaps it
    // in also adopts them.
    const auto timing = RecordedTiming::fromHeader(tune->player->file->getInfo());
    {
        const std::lock_guard<std::mutex> lock(timingLock);
        applyRecordedTiming(timing);
    }
    Change change;
    change.kind = Change::Kind::tune;
    change.player = std::move(tune->player);
    handOver(change);

    // `tune` now describes the previous tune, freed by whoever the caller hands it to.
    tune->player = std::move(change.player);
    change.twin.reset();
    {
        const std::lock_guard<std::mutex> lock(infoLock);
        std::swap(tuneFile, tune->file);
        std::swap(tuneTitle, tune->title);
        std::swap(tuneGame, tune->game);
        std::swap(tuneAuthor, tune->author);
        recordedTiming = timing;
        tuneLoaded.store(true);
    }
    {
        // The mode may have been switched during the hand-over, with the previous tune's timing.
        const std::lock_guard<std::mutex> lock(timingLock);
        applyRecordedTiming(timing);
    }
    if (tune->player == nullptr)
        return nullptr;
    tune->status = VgmFile::LoadStatus::loaded;
    return tune;
}

VgmFile::LoadStatus PlaybackEngine::loadFile(const juce::File& file)
{
    auto tune = PreparedTune::prepare(file);
    const auto status = tune->getStatus();
    if (tune->ok())
        adoptTune(std::move(tune));
    return status;
}

VgmFile::LoadStatus PlaybackEngine::loadTune(std::unique_ptr<VgmFile> log)
{
    auto tune = PreparedTune::compile(std::move(log));
    const auto status = tune->getStatus();
    if (tune->ok())
        adoptTune(std::move(tune));
    return status;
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

void PlaybackEngine::requestSeek(double seconds) noexcept
{
    requestedSeekTarget.store(std::isnan(seconds) ? 0.0 : std::max(0.0, seconds), std::memory_order_relaxed);
    seekRequested.store(true, std::memory_order_release);
}

void PlaybackEngine::cancelRequestedSeek() noexcept
{
    seekRequested.store(false, std::memory_order_release);
}

void PlaybackEngine::runRequestedSeek()
{
    const std::lock_guard<std::mutex> control(controlLock);
    // In progress before the request is taken, so that isSeeking() never blinks off in between.
    seekInProgress.store(true, std::memory_order_release);
    if (seekRequested.exchange(false, std::memory_order_acq_rel))
        seekLocked(requestedSeekTarget.load(std::memory_order_relaxed));
    seekInProgress.store(false, std::memory_order_release);
}

void PlaybackEngine::seek(double seconds)
{
    requestSeek(seconds);
    runRequestedSeek();
}

void PlaybackEngine::seekLocked(double seconds)
{
    // The player is only replaced under controlLock, so it stays put here; its compiled facts
    // never change, and the twin below has a play state of its own.
    if (player == nullptr)
        return;
    Change change;
    if (seconds < player->totalLength)
    {
        // The replay (up to millions of events on a long DAC log) runs here, not on the audio thread.
        change.kind = Change::Kind::seek;
        change.twin = player->makeTwin();
        seekYm.reset();
        seekSn.reset();
        change.twin->seek(seconds);
        change.twin->fastForward(seekYm, seekSn);
    }
    handOver(change);
}

void PlaybackEngine::rewind()
{
    // Waits for a seek replaying on the job thread (controlLock), never for a block: the audio
    // thread rewinds at the start of its next one.
    const std::lock_guard<std::mutex> control(controlLock);
    Change change;
    change.kind = Change::Kind::rewind;
    handOverOrApply(change);
}

void PlaybackEngine::copyYmChip(YM2612Chip& copy)
{
    const std::lock_guard<std::mutex> control(controlLock);
    Change change;
    change.kind = Change::Kind::copyYm;
    change.ymCopy = &copy;
    handOverOrApply(change);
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
