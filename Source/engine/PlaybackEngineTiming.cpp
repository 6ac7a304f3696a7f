/*
 * Switches the engine between fixed settings and each loaded log's own header timing. Turning "as
 * recorded" on saves the current YM2612 clock, SN clock and log rate as the fixed values, then
 * applies the tune's recorded timing. Turning it off restores those saved values and resets the
 * tune gain to 1. applyRecordedTiming does nothing unless "as recorded" is on, so its callers hold
 * timingLock to keep it from racing a switch.
 */
#include "engine/PlaybackEngine.h"

// "As recorded" timing: the loaded log's own clocks, log rate, volume modifier and loop rule.

void PlaybackEngine::setAsRecorded(bool shouldFollowTheLog)
{
    const std::lock_guard<std::mutex> lock(timingLock);
    // Returning on no change keeps a second switch-on from overwriting the saved fixed values with
    // the log's own clocks.
    if (shouldFollowTheLog == isAsRecorded())
        return;
    if (shouldFollowTheLog)
    {
        // Saved before the flag is set, so the fixed getters never read these slots before they
        // hold the user's values.
        fixedYmClock.store(getYmClock());
        fixedSnClock.store(getSnClock());
        fixedVgmRate.store(getVgmRate());
        asRecorded.store(true);
        RecordedTiming timing;
        {
            const std::lock_guard<std::mutex> info(infoLock);
            // Copied under infoLock and applied after its release, so the setters run without
            // holding it.
            timing = recordedTiming;
        }
        if (hasTune())
            applyRecordedTiming(timing);
        return;
    }
    asRecorded.store(false);
    // The log's volume modifier applies only while following the log.
    tuneGain.store(1.0f);
    if (getYmClock() != fixedYmClock.load())
        setYmClock(fixedYmClock.load());
    if (getSnClock() != fixedSnClock.load())
        setSnClock(fixedSnClock.load());
    if (getVgmRate() != fixedVgmRate.load())
        setVgmRate(fixedVgmRate.load());
}

uint32_t PlaybackEngine::getFixedYmClock() const noexcept
{
    return isAsRecorded() ? fixedYmClock.load() : getYmClock();
}

uint32_t PlaybackEngine::getFixedSnClock() const noexcept
{
    return isAsRecorded() ? fixedSnClock.load() : getSnClock();
}

double PlaybackEngine::getFixedVgmRate() const noexcept
{
    return isAsRecorded() ? fixedVgmRate.load() : getVgmRate();
}

RecordedTiming PlaybackEngine::getRecordedTiming() const
{
    RecordedTiming timing;
    {
        const std::lock_guard<std::mutex> lock(infoLock);
        timing = recordedTiming;
    }
    // The fixed clocks, not the log's, are the fallback, so a switched-on engine reports the
    // user's values.
    timing.fallBackTo(getFixedYmClock(), getFixedSnClock());
    return timing;
}

uint32_t PlaybackEngine::loopPassesFor(uint32_t requested) const noexcept
{
    if (!isAsRecorded())
        return requested;
    // While following the log, the requested count is adjusted by the tune's loop modifier and
    // loop base.
    return RecordedTiming::loopPasses(requested, tuneLoopModifier.load(std::memory_order_relaxed),
                                      tuneLoopBase.load(std::memory_order_relaxed));
}

uint32_t PlaybackEngine::getLoopPasses() const noexcept
{
    return loopPassesFor(exportLoops);
}

void PlaybackEngine::applyRecordedTiming(const RecordedTiming& headerTiming)
{
    if (!isAsRecorded())
        return;
    auto timing = headerTiming;
    timing.fallBackTo(fixedYmClock.load(), fixedSnClock.load());
    // Only what differs is set: a new YM2612 clock redesigns the filters and the converters.
    if (getYmClock() != timing.ymClock)
        setYmClock(timing.ymClock);
    if (getSnClock() != timing.snClock)
        setSnClock(timing.snClock);
    if (getVgmRate() != timing.vgmRate)
        setVgmRate(timing.vgmRate);
    tuneGain.store(timing.gain);
    tuneLoopModifier.store(timing.loopModifier);
    tuneLoopBase.store(timing.loopBase);
}
