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
    ymScopes.assign(6 * size_t(maxBlock), 0.0f);
    ymDacValues.assign(maxBlock, 0);
    sampleFades.assign(maxBlock, 0.0);
}

PlaybackEngine::~PlaybackEngine()
{
    delete queuedTrack.exchange(nullptr);
    delete finishedTrack.exchange(nullptr);
}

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
        resetChips();
        trackEnding = TrackEnding();
        break;
    case Change::Kind::seek:
        if (player.get() != change.seekedPlayer)
            break; // the track it was made for has handed over to the next meanwhile
        player->takeSeekResult(*change.twin);
        ym.copyResetStateFrom(seekYm);
        sn.copyStateFrom(seekSn);
        if (change.setsTrackState)
            player->loopCount = change.loopCount;
        trackEnding = change.ending;
        break;
    case Change::Kind::resetOnly:
        if (player.get() != change.seekedPlayer)
            break;
        resetChips();
        trackEnding = change.ending;
        break;
    case Change::Kind::rewind:
        if (player == nullptr)
            break;
        resetChips();
        player->rewind();
        trackEnding = TrackEnding();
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
    // A new tune ends the chain of tracks: nothing queued follows it, and a hand-over the panel
    // has not taken yet must not put its track's tags back (the queue first: then none can follow).
    std::unique_ptr<PreparedTune> droppedQueued(queuedTrack.exchange(nullptr, std::memory_order_acq_rel));
    std::unique_ptr<PreparedTune> droppedFinished(finishedTrack.exchange(nullptr, std::memory_order_acq_rel));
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
    // A new tune is only adopted under controlLock; the audio thread may hand over to a queued
    // track meanwhile, but the one it retires lives on in finishedTrack until the panel takes it
    // (and frees it on this same job thread), so its compiled facts stay readable here. A seek
    // result that lands after a hand-over is dropped (Change::seekedPlayer).
    const VgmPlayer* current = nullptr;
    {
        const std::lock_guard<std::mutex> lock(renderLock);
        current = player.get();
    }
    if (current == nullptr)
        return;
    Change change;
    change.seekedPlayer = current;
    double logSeconds = seconds;
    if (trackEndingOn.load(std::memory_order_relaxed))
    {
        // Seconds count on the track's own scale: intro, passes through the loop, fade.
        const uint32_t loops = loopPassesFor(trackLoops.load(std::memory_order_relaxed));
        const double fadeSeconds = trackFadeSeconds.load(std::memory_order_relaxed);
        const double pass = current->totalLength - current->loopTime;
        change.setsTrackState = true;
        if (!(seconds < trackLengthOf(*current, loops, fadeSeconds)))
        {
            change.ending.gain = 0.0;
            change.ending.ended = true;
            logSeconds = current->totalLength;
        }
        else if (current->looping && pass > 0.0 && seconds >= current->totalLength)
        {
            const double intoPasses = seconds - current->totalLength;
            const double passesDone = std::floor(intoPasses / pass);
            change.loopCount = uint32_t(1 + passesDone);
            logSeconds = current->loopTime + (intoPasses - passesDone * pass);
            const double fadeStart = current->totalLength + (loops - 1) * pass;
            if (seconds >= fadeStart)
            {
                change.ending.fading = true;
                change.ending.gain = fadeSeconds > 0.0 ? std::max(0.0, 1.0 - (seconds - fadeStart) / fadeSeconds) : 0.0;
            }
        }
    }
    if (logSeconds < current->totalLength)
    {
        // The replay (up to millions of events on a long DAC log) runs here, not on the audio thread.
        change.kind = Change::Kind::seek;
        change.twin = current->makeTwin();
        seekYm.reset();
        seekSn.reset();
        change.twin->seek(logSeconds);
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
    publishedPass.store(loaded && player->looping ? player->totalLength - player->loopTime : 0.0,
                        std::memory_order_relaxed);
    publishedTrackEnded.store(loaded && trackEndingOn.load(std::memory_order_relaxed) && trackEnding.ended,
                              std::memory_order_relaxed);
}

double PlaybackEngine::getTrackElapsed() const noexcept
{
    // A track that ends counts every pass through its loop; one that loops forever, its position.
    const double position = getPosition();
    return tracksEnd() ? position + getLoopCount() * publishedPass.load(std::memory_order_relaxed) : position;
}

double PlaybackEngine::getTrackLength() const noexcept
{
    const double logLength = getTotalLength(), pass = publishedPass.load(std::memory_order_relaxed);
    if (!tracksEnd() || !(pass > 0.0))
        return logLength;
    return logLength + (loopPassesFor(trackLoops.load(std::memory_order_relaxed)) - 1) * pass +
           trackFadeSeconds.load(std::memory_order_relaxed);
}
