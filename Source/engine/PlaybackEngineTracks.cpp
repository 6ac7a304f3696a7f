#include "engine/PlaybackEngine.h"

// Tracks of a pack: how the live track ends (passes through its loop, then a fade) and the
// gapless hand-over to the queued next track, inside a block, on the audio thread.

#include <algorithm>
#include <cmath>

void PlaybackEngine::setTrackEnding(bool endsTracks, uint32_t loops, double fadeSeconds) noexcept
{
    trackLoops.store(std::max(1u, loops), std::memory_order_relaxed);
    trackFadeSeconds.store(std::isfinite(fadeSeconds) ? std::max(0.0, fadeSeconds) : 0.0, std::memory_order_relaxed);
    trackEndingOn.store(endsTracks, std::memory_order_relaxed);
}

double PlaybackEngine::trackLengthOf(const VgmPlayer& tune, uint32_t loops, double fadeSeconds) noexcept
{
    const double pass = tune.totalLength - tune.loopTime; // one pass: the loop point to the log's end
    if (!tune.looping || !(pass > 0.0))
        return tune.totalLength;
    return tune.totalLength + (std::max(1u, loops) - 1) * pass + fadeSeconds;
}

std::unique_ptr<PreparedTune> PlaybackEngine::queueNextTrack(std::unique_ptr<PreparedTune> next)
{
    if (next == nullptr || !next->ok())
        return next;
    next->recordedTiming = RecordedTiming::fromHeader(next->player->file->getInfo());
    return std::unique_ptr<PreparedTune>(queuedTrack.exchange(next.release(), std::memory_order_acq_rel));
}

std::unique_ptr<PreparedTune> PlaybackEngine::cancelNextTrack()
{
    return std::unique_ptr<PreparedTune>(queuedTrack.exchange(nullptr, std::memory_order_acq_rel));
}

std::unique_ptr<PreparedTune> PlaybackEngine::takeFinishedTrack()
{
    std::unique_ptr<PreparedTune> finished(finishedTrack.exchange(nullptr, std::memory_order_acq_rel));
    if (finished != nullptr)
    {
        // It carries the tags of the track that plays now and the player that stopped.
        const std::lock_guard<std::mutex> lock(infoLock);
        std::swap(tuneFile, finished->file);
        std::swap(tuneTitle, finished->title);
        std::swap(tuneGame, finished->game);
        std::swap(tuneAuthor, finished->author);
        std::swap(recordedTiming, finished->recordedTiming);
    }
    if (finished != nullptr)
    {
        // "As recorded": the new track's own clocks (the hand-over asked for them already unless
        // the timing lock was taken; asking again changes nothing then).
        RecordedTiming timing;
        {
            const std::lock_guard<std::mutex> lock(infoLock);
            timing = recordedTiming;
        }
        const std::lock_guard<std::mutex> lock(timingLock);
        applyRecordedTiming(timing);
    }
    return finished;
}

void PlaybackEngine::advanceTrackEnding() noexcept
{
    if (player == nullptr || trackEnding.ended)
        return;
    if (player->looping && player->loopCount >= loopPassesFor(trackLoops.load(std::memory_order_relaxed)))
        trackEnding.fading = true;
    if (trackEnding.fading)
    {
        // The fade lasts its seconds of log time, so the time bar's scale holds at any speed.
        const double fadeSeconds = trackFadeSeconds.load(std::memory_order_relaxed);
        trackEnding.gain = fadeSeconds > 0.0 ? trackEnding.gain - player->stepSeconds() / fadeSeconds : 0.0;
        if (trackEnding.gain <= 0.0)
        {
            trackEnding.gain = 0.0;
            trackEnding.ended = true;
        }
    }
    if (player->finished)
        trackEnding.ended = true;
}

bool PlaybackEngine::handOverToQueuedTrack() noexcept
{
    // The retired player waits in finishedTrack until the message thread takes it: only then can
    // the next hand-over happen (the audio thread frees nothing).
    if (finishedTrack.load(std::memory_order_acquire) != nullptr)
        return false;
    PreparedTune* next = queuedTrack.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return false;
    next->player->internalRate = adoptedInternalRate;
    next->player->rateRatio = adoptedRateRatio;
    player.swap(next->player);
    finishedTrack.store(next, std::memory_order_release);
    resetChips();
    trackEnding = TrackEnding();
    // "As recorded": the new track's clocks are asked for at once, so the next block runs at them
    // (asking only stores atomics here). If the tweaks hold the timing lock right now, the panel's
    // pick-up of the finished track asks again.
    if (purpose == Purpose::listening)
    {
        std::unique_lock<std::mutex> timing(timingLock, std::try_to_lock);
        if (timing.owns_lock())
            applyRecordedTiming(next->recordedTiming);
    }
    trackChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}
