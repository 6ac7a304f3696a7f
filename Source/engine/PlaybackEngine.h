#pragma once

#include "chips/SN76489Chip.h"
#include "chips/YM2612Chip.h"
#include "engine/ChannelResampler.h"
#include "engine/DcBlocker.h"
#include "engine/LowPassFilter.h"
#include "engine/PreparedTune.h"
#include "engine/RecordedTiming.h"
#include "engine/ScopeSink.h"
#include "engine/StemSides.h"
#include "engine/VgmFile.h"
#include "engine/VgmPlayer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    Everything that makes sound: the two chip models, the loaded tune, and the output pipeline
    (mix → first-order low-pass → 5 Hz DC blocker → resampler to the device rate → main level).

    Threads. A job thread (TuneLoader) loads and seeks, the message thread rewinds and changes
    settings, while the audio thread calls `render`. Slow work happens on the calling thread: a new
    tune is read and compiled (PreparedTune), and a seek replays the log into a twin player and a
    pair of scratch chips. The result is handed to the audio thread, which swaps it in at the start
    of its next block; when no block is being rendered the calling thread swaps it in itself under
    `renderLock`, a critical section of a few microseconds that also guards filter redesigns and
    resampler changes. Rewinds and the copy of the chip a paused panel reads its voices from go the
    same way, so the message thread never holds the lock while blocks run. `render` only tries the
    lock: a block that finds it taken is rendered as silence and counted (getSkippedBlocks), so the
    audio thread never waits for another thread. Every change therefore lands between blocks. No
    critical section allocates, frees, or touches files. Scalar settings and flags are relaxed
    atomics; the play state the user interface reads (position, length, end, seek, loop count) is
    published as atomics after every block and every change. The offline renders are for a private
    engine on the export thread.

    The chips are reset (YM2612 and SN76489 together) on every load, seek and rewind; the mute
    flags given to setChannelMuted are kept by the engine and outlive every reset.
*/
class PlaybackEngine
{
public:
    static constexpr int numChannels = 10; // 0-5 FM channels, 6-9 PSG tones and noise
    static constexpr int maxBlock = 2048;  // internal samples and output frames per render slice
    static constexpr double logRate = 44100.0;

    // Values after construction (the application applies its own start-up settings on top).
    static constexpr uint32_t constructionYmClock = 7670408;   // Hz; internal rate = clock ÷ 144 = 53266
    static constexpr uint32_t constructionSnClock = 3560000;   // Hz
    static constexpr uint32_t constructionDeviceRate = 48000;  // Hz
    static constexpr double constructionFilterCutoff = 3835.0; // Hz
    static constexpr double deviceGainGlideSeconds = 0.01;     // a full-scale volume change takes 10 ms
    static constexpr double pauseFadeSeconds = 0.005;          // pause fades out (and play back in) in 5 ms

    /**
        What an engine is for. An offline engine (exports, tools, most tests) applies each setting
        on the calling thread and rebuilds its converters for new rates, so that its output never
        depends on timing. A listening engine (the player's) has retunable converters; its rate,
        clock and filter settings are requests that render() adopts at the start of its next block,
        so the message thread never takes the render lock to change a setting.
    */
    enum class Purpose
    {
        offline,
        listening
    };

    explicit PlaybackEngine(Purpose purpose = Purpose::offline);
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    /** The playback engine: created on first use, never deleted. */
    static PlaybackEngine& getInstance();

    // ---- Tune (any thread but the audio thread; the player uses TuneLoader's job thread) ----------
    /**
        Makes a prepared tune the playing one at a block boundary: the audio thread swaps it in at
        the start of its next block (a pointer swap and a chip reset; nothing waits), or, when no
        block has started for handOverIdleMs, this thread does it under the render lock. Both
        chips are reset; the current tune plays until that moment. Returns the tune that was
        playing (null when none was): free it off the audio thread, and for a big log off the
        message thread as well. `tune` must be ok(); anything else is handed back as it came and
        nothing changes. Blocks the calling thread until the swap, at most one device block.
    */
    std::unique_ptr<PreparedTune> adoptTune(std::unique_ptr<PreparedTune> tune);
    /**
        PreparedTune::prepare and adoptTune on the calling thread (tools, tests). On failure
        (including a log beyond the size or length budget of VgmFile) the current tune stays.
    */
    VgmFile::LoadStatus loadFile(const juce::File& file);
    /** Compiles a log that is already read (a pack's zip entry) and swaps it in as loadFile does. */
    VgmFile::LoadStatus loadTune(std::unique_ptr<VgmFile> log);
    bool hasTune() const noexcept;
    juce::File getFile() const;
    juce::String getTitle() const;
    juce::String getGame() const;
    juce::String getAuthor() const;
    /**
        Moves playback to `seconds` of log time on the calling thread: requestSeek, then
        runRequestedSeek. A target at or past the end only resets the chips; no tune: nothing.
    */
    void seek(double seconds);
    /**
        A seek in two halves, for a job thread. requestSeek (any thread, a few atomic stores) makes
        `seconds` the target: from then on isSeeking() is true and getSeekTarget() gives it.
        runRequestedSeek replays the log from reset chips up to the newest target requested (a
        twin of the player into scratch chips) and hands the result to the audio thread as
        adoptTune does; requests that came in meanwhile leave one more target to run, and older
        targets are skipped, so the newest always wins. cancelRequestedSeek drops a target not
        yet running (a new tune is coming).
    */
    void requestSeek(double seconds) noexcept;
    void runRequestedSeek();
    void cancelRequestedSeek() noexcept;
    bool hasRequestedSeek() const noexcept { return seekRequested.load(std::memory_order_acquire); }
    /** How long no block may have started before a change is swapped in by its own thread. */
    static constexpr int handOverIdleMs = 200;
    /** Resets the chips and goes back to the top, clearing the end flag and the loop count. */
    void rewind();
    /** Copies the YM2612's registers and runtime values (see YM2612Chip::copyResetStateFrom) into
        `copy` between two blocks: the copy a panel reads voices from while playback runs. */
    void copyYmChip(YM2612Chip& copy);

    // ---- Tracks of a pack: how a track ends, and the gapless hand-over to the next --------------
    /**
        How the playing track ends. endsTracks false: a looping tune loops for good (a single file's
        way). True: a looping tune plays its intro and `loops` passes through its loop, then fades
        out over `fadeSeconds` (log seconds at normal speed) and ends; a tune without loop ends at
        its end. Any thread; the audio thread reads it every block.
    */
    void setTrackEnding(bool endsTracks, uint32_t loops, double fadeSeconds) noexcept;
    bool tracksEnd() const noexcept { return trackEndingOn.load(std::memory_order_relaxed); }

    /**
        The track to play when the current one ends, prepared off the audio thread (TuneLoader).
        On the internal sample after the current track's last (the fade's end, or the log's end for
        a tune without loop), inside a block, the audio thread swaps its player in and resets both
        chips: a pointer swap, no allocation, so the next track's first sample follows the fade's
        last with no gap. A track queued earlier and not started yet is handed back (free it off
        the audio thread), as is `next` when it is not ok(). Message or job thread.
    */
    std::unique_ptr<PreparedTune> queueNextTrack(std::unique_ptr<PreparedTune> next);
    /** Drops a queued track that has not started (a new pack, the next key); hands it back to be freed. */
    std::unique_ptr<PreparedTune> cancelNextTrack();
    bool hasQueuedTrack() const noexcept { return queuedTrack.load(std::memory_order_acquire) != nullptr; }
    /**
        After a hand-over: makes the new track's file and tags those getFile/getTitle/... return and
        hands back the track that stopped playing (free it off the audio and message threads).
        Null when no hand-over happened since the last call; a second hand-over waits for this
        call (the audio thread frees nothing). adoptTune drops a hand-over not yet taken: the new
        tune's tags win. Message thread.
    */
    std::unique_ptr<PreparedTune> takeFinishedTrack();
    /** Hand-overs so far (a counter the panel and tests watch). */
    uint32_t getTrackChanges() const noexcept { return trackChanges.load(std::memory_order_acquire); }
    /** The track ended (tracksEnd() on) and no next track was there to take over. */
    bool hasTrackEnded() const noexcept { return publishedTrackEnded.load(std::memory_order_relaxed); }
    /**
        Seconds of log time played of this track, every pass through the loop counted while tracks
        end (the position otherwise), and the track's real length: intro, passes and fade while
        tracks end, the log's length otherwise. The time bar, the LCD and seeks use this scale.
    */
    double getTrackElapsed() const noexcept;
    double getTrackLength() const noexcept;
    /** The real length of `tune` when it ends after `loops` passes and a fade of fadeSeconds. */
    static double trackLengthOf(const VgmPlayer& tune, uint32_t loops, double fadeSeconds) noexcept;

    // ---- Real-time render (audio thread) --------------------------------------------------------
    /**
        Writes numSamples device-rate frames (any count: large blocks are made in slices), leaves
        the last internal sample's channel values in ymChannelValues (6) and snChannelValues (4)
        (either may be null), feeds scopeSink (may be null) every internal sample, and returns the
        number of internal samples made. Silence without a tune.
    */
    uint32_t render(int numSamples, float* outLeft, float* outRight, float* ymChannelValues, float* snChannelValues,
                    ScopeSink* scopeSink);
    /** One internal sample of interpretation without rendering (raw register dumps, patch snapshots). */
    void step();

    // ---- Offline render (export thread, private engine) -----------------------------------------
    /**
        64-frame batches the export is expected to need: the real play length (intro, exportLoops
        passes of the loop and the fade for a looping tune; the log otherwise), at the log rate and
        speed, at the device rate. Only scales the progress.
    */
    uint64_t countExportBatches() const;
    /**
        Gets a loaded engine ready for an export from the top: rewinds the tune, clears the
        filters, DC blockers, resamplers (fresh converters, empty queues) and the surplus, and
        restarts the fade. The same tune and settings then always give the same samples.
    */
    void restartForExport();
    /** numFrames of the mix with the end-of-export fade; returns the internal samples made. */
    uint32_t renderStereoOffline(int numFrames, float* left, float* right);
    /** numFrames for each of the 10 channels: left and right hold 10 planes of numFrames. */
    uint32_t renderChannelsOffline(int numFrames, float* left, float* right);

    /**
        One offline batch in two halves, so that an export can run them on two threads: the chip
        half (interpreter, chips, mix or channel planes, fade) fills the batch, the output half
        (filters, DC blockers, resamplers, main level) turns it into frames. The halves share no
        state: the chip half of the next batch may run while the output half of this one does.
        Each half must be called in batch order; together they give exactly what
        renderStereoOffline / renderChannelsOffline give for the same frame counts.
    */
    struct OfflineBatch
    {
        /** A byte the log wrote to the SN76489 (0x50) or its stereo register (0x4F). */
        struct PsgWrite
        {
            uint32_t sample; // the internal sample of the slice it lands on
            uint8_t data;
            bool stereo;
        };
        struct Slice
        {
            int frames = 0;     // output frames of this slice
            uint32_t count = 0; // internal samples the chip half made for it
            // What the chip half played this slice with, for an output half that runs the SN76489.
            float ymLevel = 0.0f, snLevel = 0.0f;
            std::vector<PsgWrite> psgWrites;
        };
        int numFrames = 0;
        int planes = 1;      // 1 (the mix) or numChannels
        size_t capacity = 0; // internal samples per plane
        std::vector<Slice> slices;
        std::vector<float> left, right;             // planes × capacity, the slices one after another
        int planesFinished = 0;                     // channel planes the chip half already took to frames
        std::vector<float> framesLeft, framesRight; // those planes' frames, planes numFrames apart
        // The mix with the SN76489 in the output half: the chip half leaves the YM2612's output in
        // left/right, the fade gain of every sample here and the log's PSG writes in the slices;
        // the output half plays those writes into the SN76489 and mixes.
        bool psgInOutputHalf = false;
        std::vector<double> fades;
    };
    /**
        Sizes a batch for numFrames of the mix or of the channels at the current rates. For the
        mix, psgInOutputHalf moves the SN76489 to the output half.
    */
    void prepareOfflineBatch(OfflineBatch& batch, int numFrames, bool channels, bool psgInOutputHalf = false) const;
    /**
        The chip half; returns the internal samples made. exportFinished is up to date afterwards.
        For the channels, the chip half may also run the output stage of the first `planesToFinish`
        planes (0-10): each plane's filter and resampler are its own, so the output half can run
        the other planes of an earlier batch at the same time. Any split gives the same frames.
    */
    uint32_t renderOfflineChips(OfflineBatch& batch, int planesToFinish = 0);
    /** The output half: batch.numFrames frames (per plane, planes batch.numFrames apart). */
    void renderOfflineOutput(OfflineBatch& batch, float* left, float* right);

    /**
        The channels' output stage converts each distinct stem side once: restartForExport reads the
        tune for its stems' sides (planStemSides, routeStemSides), and a side that repeats an earlier
        one or stays 0 takes no converter, filter or DC blocker of its own. Every block's chip output
        checks each side against its source; one that differs counts as a mismatch (the frames are
        then not those of an export without plans: Renderer starts such an export again with plans
        off). Off, every side has its own converter. Takes effect at restartForExport.
    */
    void setStemPlansEnabled(bool shouldPlan) noexcept { stemPlansEnabled = shouldPlan; }
    /** Blocks whose stem sides broke the plan since restartForExport (0 unless a plan was wrong). */
    int getStemSideMismatches() const noexcept { return stemSideMismatches.load(std::memory_order_relaxed); }
    /** The plan restartForExport made (all separate with plans off or without a tune). */
    const StemPlan& getStemPlan() const noexcept { return stemPlan; }
    /** Where each side's frames come from under that plan (routeStemSides). */
    const SideSources& getSideSources() const noexcept { return sideSources; }
    double exportFadeSeconds = 1.0;
    uint32_t exportLoops = 2;
    double fadeGain = 1.0;
    bool fading = false;
    bool exportFinished = false;

    // ---- Settings (message thread) --------------------------------------------------------------
    // The getters give what was asked for last, also before a listening engine's next block.
    void setYmClock(uint32_t hz);
    void setDeviceRate(uint32_t hz);
    void setSnClock(uint32_t hz);
    void setVgmRate(double logSamplesPerSecond);
    void setFilterCutoff(double hz);
    /** The tuning's main level: part of the sound, so exports and the offline renders use it. */
    void setMainLevel(float gain) noexcept { mainLevel.store(gain, std::memory_order_relaxed); }
    /**
        The listening volume (the panel's volume knob): scales only what render() hands to the
        audio device, after the main level; exports and the offline renders never see it. A change
        glides in at most 1/deviceGainGlideSeconds per second, so a knob drag does not crackle.
        Clamped to 0-4; not a number counts as 0.
    */
    void setDeviceGain(float gain) noexcept;
    void setYmLevel(float gain) noexcept { ymLevel.store(gain, std::memory_order_relaxed); }
    void setSnLevel(float gain) noexcept { snLevel.store(gain, std::memory_order_relaxed); }
    void setSpeed(double factor) noexcept { speed.store(factor, std::memory_order_relaxed); }
    /**
        Pause for listening: render() fades out over pauseFadeSeconds and then stands still (log,
        chips, filters and converters keep their state, the device gets zeros); play fades back in
        and continues the same sample sequence. The offline renders never pause.
    */
    void setPaused(bool shouldPause) noexcept { paused.store(shouldPause, std::memory_order_relaxed); }
    void setPlaying(bool shouldPlay) noexcept { playing.store(shouldPlay, std::memory_order_relaxed); }
    void setLadderFXThreshold(double v) noexcept { ym.setLadderFXThreshold(v); }
    void setLadderFXOffset(double v) noexcept { ym.setLadderFXOffset(v); }
    void setQuantizer(double v) noexcept { ym.setQuantizer(v); }
    /** 0-5 FM channels, 6-9 PSG channels. The flag stays in force across loads, seeks and rewinds. */
    void setChannelMuted(int index, bool muted) noexcept;
    bool isChannelMuted(int index) const noexcept;

    uint32_t getYmClock() const noexcept { return ymClock.load(std::memory_order_relaxed); }
    uint32_t getInternalRate() const noexcept { return internalRate.load(std::memory_order_relaxed); }
    uint32_t getDeviceRate() const noexcept { return deviceRate.load(std::memory_order_relaxed); }
    uint32_t getSnClock() const noexcept { return snClock.load(std::memory_order_relaxed); }
    double getVgmRate() const noexcept { return vgmRate.load(std::memory_order_relaxed); }
    double getFilterCutoff() const noexcept { return filterCutoff.load(std::memory_order_relaxed); }
    float getMainLevel() const noexcept { return mainLevel.load(std::memory_order_relaxed); }
    float getDeviceGain() const noexcept { return deviceGain.load(std::memory_order_relaxed); }
    float getYmLevel() const noexcept { return ymLevel.load(std::memory_order_relaxed); }
    float getSnLevel() const noexcept { return snLevel.load(std::memory_order_relaxed); }
    double getSpeed() const noexcept { return speed.load(std::memory_order_relaxed); }
    bool isPaused() const noexcept { return paused.load(std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return playing.load(std::memory_order_relaxed); }
    double getLadderFXThreshold() const noexcept { return ym.getLadderFXThreshold(); }
    double getLadderFXOffset() const noexcept { return ym.getLadderFXOffset(); }
    double getQuantizer() const noexcept { return ym.getQuantizer(); }

    // ---- "As recorded" timing (message thread) ----------------------------------------------------
    /**
        On: every tune plays at its header's clocks (where plausible), at the format's 44100 log
        samples a second, with its volume modifier, and exports its loop as often as the header's
        loop modifier and base say. The clocks and log rate in use when it is turned on are kept
        and come back when it is turned off. The clock and rate setters set the values in use;
        a caller that means a fixed value turns this off first. Off (the default) changes nothing.
        Each tune adopted (a file, a pack's next track) brings its own header's timing, which
        lands in the same block as the tune.
    */
    void setAsRecorded(bool shouldFollowTheLog);
    bool isAsRecorded() const noexcept { return asRecorded.load(std::memory_order_relaxed); }
    /** The loaded tune's recorded timing (as it is or would be used), with the fixed clocks as fallback. */
    RecordedTiming getRecordedTiming() const;
    /** The clocks and log rate that come back when "as recorded" is turned off. */
    uint32_t getFixedYmClock() const noexcept;
    uint32_t getFixedSnClock() const noexcept;
    double getFixedVgmRate() const noexcept;
    /** The volume modifier's gain in use (1 unless "as recorded"). */
    float getTuneGain() const noexcept { return tuneGain.load(std::memory_order_relaxed); }
    /** Loop passes for `requested` ones: adjusted by the tune's loop modifier and base when "as
        recorded" (never below one), as they are otherwise. Any thread. */
    uint32_t loopPassesFor(uint32_t requested) const noexcept;
    /** Loop passes an export plays: loopPassesFor(exportLoops). */
    uint32_t getLoopPasses() const noexcept;

    // ---- Play state, readable from any thread ---------------------------------------------------
    double getPosition() const noexcept { return publishedPosition.load(std::memory_order_relaxed); }
    double getTotalLength() const noexcept { return publishedTotalLength.load(std::memory_order_relaxed); }
    bool isFinished() const noexcept { return publishedFinished.load(std::memory_order_relaxed); }
    bool isSeeking() const noexcept { return isSeekPending() || publishedSeeking.load(std::memory_order_relaxed); }
    double getSeekTarget() const noexcept
    {
        return isSeekPending() ? requestedSeekTarget.load(std::memory_order_relaxed)
                               : publishedSeekTarget.load(std::memory_order_relaxed);
    }
    uint32_t getLoopCount() const noexcept { return publishedLoopCount.load(std::memory_order_relaxed); }
    /** Blocks rendered as silence because another thread held the render lock at that moment. */
    uint64_t getSkippedBlocks() const noexcept { return skippedBlocks.load(std::memory_order_relaxed); }

    // ---- Parts ----------------------------------------------------------------------------------
    YM2612Chip& getYmChip() noexcept { return ym; }
    SN76489Chip& getSnChip() noexcept { return sn; }
    /** The loaded tune; from other threads than the renderer only its compiled facts are stable. */
    const VgmPlayer* getPlayer() const noexcept { return player.get(); }
    /** Runs fn(ym, sn) between blocks: a race-free look at the chips while playback runs. */
    template <typename Fn> void withChips(Fn&& fn)
    {
        const std::lock_guard<std::mutex> lock(renderLock);
        fn(ym, sn);
    }
    /** Internal samples made minus needed over all blocks (0 ≤ surplus < 2). */
    double getSampleSurplus() const noexcept { return sampleSurplus; }
    double getResamplerFactor() const noexcept { return mainResamplers[0]->getFactor(); }
    const LowPassFilter& getMainFilter() const noexcept { return *mainFilter; }

private:
    /** How far the live track is through its ending (render state, under renderLock). */
    struct TrackEnding
    {
        double gain = 1.0; // of the fade: 1 before it, 0 at its end
        bool fading = false;
        bool ended = false;
    };
    /** A change of tune or position made on another thread, adopted between two blocks. */
    struct Change
    {
        enum class Kind
        {
            tune,      // player becomes the playing tune (afterwards it holds the previous one)
            seek,      // the playing tune takes twin's position; the chips take the scratch chips' state
            resetOnly, // a seek at or past the end: both chips reset
            rewind,    // both chips reset and the playing tune back to its top
            copyYm,    // the YM2612's state copied into ymCopy
        };
        Kind kind = Kind::resetOnly;
        std::unique_ptr<VgmPlayer> player, twin;
        YM2612Chip* ymCopy = nullptr;
        // A seek is made for one player: a hand-over in the meantime makes it moot.
        const VgmPlayer* seekedPlayer = nullptr;
        // Where a seek lands in a track that ends: its pass through the loop and the fade there.
        bool setsTrackState = false;
        uint32_t loopCount = 0;
        TrackEnding ending;
        std::atomic<bool> adopted{false};
    };
    /** Hands a change to the audio thread (or applies it itself when blocks have stopped). Under controlLock. */
    void handOver(Change& change);
    /** Applies a change under renderLock on this thread. Under controlLock. */
    void applyNow(Change& change);
    /** handOver while the transport plays (the device pulls blocks), else applyNow. Under controlLock. */
    void handOverOrApply(Change& change);
    void applyChange(Change& change) noexcept;
    void adoptPendingChange() noexcept;
    void seekLocked(double seconds);
    bool isSeekPending() const noexcept
    {
        return seekRequested.load(std::memory_order_acquire) || seekInProgress.load(std::memory_order_acquire);
    }
    static int64_t nowMs() noexcept;

    /**
        The YM2612 of a tune that never writes to it stays at rest after the reset before the tune,
        and a chip at rest gives its first sample for ever (its tests hold it to that, under every
        output setting). The render loops then render one sample a slice and repeat it: a Master
        System log's export spent half its time on a silent chip.
    */
    struct YmAtRest
    {
        bool applies = false; // the tune never writes to the chip
        bool held = false;    // the sample below is this slice's
        float left[6]{}, right[6]{}, values[6]{};

        /** YM2612Chip::renderStereo of a run (numSamples >= 1); outValues may be null. */
        void renderStereo(YM2612Chip& chip, float* outLeft, float* outRight, float* outValues, const int* dacValues,
                          int numSamples) noexcept
        {
            if (!applies)
            {
                chip.renderStereo(outLeft, outRight, outValues, dacValues, numSamples);
                return;
            }
            if (!held)
            {
                chip.renderStereo(left, right, values, dacValues, 1);
                held = true;
            }
            std::fill_n(outLeft, numSamples, left[0]);
            std::fill_n(outRight, numSamples, right[0]);
            if (outValues != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    std::copy_n(values, 6, outValues + 6 * i);
        }
        /** YM2612Chip::renderChannels of a run (numSamples >= 1) into six planes planeStride apart. */
        void renderChannels(YM2612Chip& chip, float* outLeft, float* outRight, size_t planeStride,
                            const int* dacValues, int numSamples) noexcept
        {
            if (!applies)
            {
                chip.renderChannels(outLeft, outRight, planeStride, dacValues, numSamples);
                return;
            }
            if (!held)
            {
                chip.renderChannels(left, right, 1, dacValues, 1);
                held = true;
            }
            for (size_t p = 0; p < 6; ++p)
            {
                std::fill_n(outLeft + p * planeStride, numSamples, left[p]);
                std::fill_n(outRight + p * planeStride, numSamples, right[p]);
            }
        }
    };
    bool ymStaysAtRest() const noexcept { return player != nullptr && !player->writesYm2612; }

    uint32_t renderMixSlice(int numFrames, float* outLeft, float* outRight, float* ym6, float* sn4, ScopeSink* sink,
                            bool withFade) noexcept;
    uint32_t renderMixChips(int numFrames, float* chipLeft, float* chipRight, float* ym6, float* sn4, ScopeSink* sink,
                            bool withFade) noexcept;
    void outputMix(float* chipLeft, float* chipRight, uint32_t count, int numFrames, float* outLeft,
                   float* outRight) noexcept;
    uint32_t renderYmChips(OfflineBatch::Slice& slice, float* ymLeft, float* ymRight, double* fades);
    void mixPsg(const OfflineBatch::Slice& slice, float* chipLeft, float* chipRight, const double* fades) noexcept;
    uint32_t renderChannelChips(int numFrames, float* chipLeft, float* chipRight, size_t planeCapacity) noexcept;
    /** The output stage of channel planes [firstPlane, endPlane) for one slice. */
    void outputChannels(float* chipLeft, float* chipRight, size_t planeCapacity, uint32_t count, int numFrames,
                        int frameOffset, int planeStride, float* left, float* right, int firstPlane = 0,
                        int endPlane = numChannels) noexcept;
    /** Whether a block of one side (as the chips made it) is what its source says: the samples of
        the side it copies (in the same slice's planes) or +0.0. */
    static bool matchesSource(const SideSource& source, const float* samples, const float* chipLeft,
                              const float* chipRight, size_t planeCapacity, uint32_t count) noexcept;
    /** Counts a mismatch for each side of a slice's chip planes that is not what its source says. */
    void checkSideSources(const float* chipLeft, const float* chipRight, size_t planeCapacity, uint32_t count) noexcept;
    /** The output stage of a batch's planes [firstPlane, endPlane) into frames. */
    void outputBatchChannels(OfflineBatch& batch, int firstPlane, int endPlane, float* left, float* right) noexcept;
    /** Runs renderSlice(framesDone, frames) over numFrames in slices the chip buffers hold, under
        both locks; returns the internal samples it reports made. */
    template <typename RenderSlice> uint32_t renderOfflineInSlices(int numFrames, RenderSlice&& renderSlice);
    uint32_t internalSamplesFor(int numFrames, double& exact) const noexcept;
    int maxSliceFrames() const noexcept;
    void stepPlayer() noexcept;
    void applyDeviceGain(float* left, float* right, int numFrames) noexcept;
    /** One internal sample of interpretation with the writes going to `fm` and `psg` (run splitters). */
    template <typename FmChip, typename PsgChip> void stepPlayer(FmChip& fm, PsgChip& psg) noexcept
    {
        if (player == nullptr)
            return;
        player->speed = speed.load(std::memory_order_relaxed);
        player->step(fm, psg);
    }
    /** One internal sample of the export's fade, which starts once the loop has been passed `loopPasses`
        times (getLoopPasses(), which reads the settings: taken once per slice) and ends the export. */
    void updateFade(uint32_t loopPasses) noexcept
    {
        if (player == nullptr)
            return;
        if (player->loopCount >= loopPasses)
            fading = true;
        if (fading || player->finished)
            stepFade();
    }
    /** updateFade() while fading or at the log's end. */
    void stepFade() noexcept;
    /** Moves the live track's ending on by one internal sample (after that sample was made). */
    void advanceTrackEnding() noexcept;
    /** Swaps a queued track in for one that ended; false when none is there to take over. */
    bool handOverToQueuedTrack() noexcept;
    void publishPlayState() noexcept;
    void redesignFilters(double rate, double cutoff) noexcept;
    using ResamplerSet = std::array<std::unique_ptr<ChannelResampler>, 2 + 2 * numChannels>;
    ResamplerSet makeResamplers(double inRate, double outRate) const;
    /**
        Takes the requested rates, log rate and cutoff into the render state (under renderLock):
        the players' rates, the SN76489's sample rate, the filters, and the converters, which are
        retuned, or replaced by `fresh` when given (made for the requested rates).
    */
    void adoptSettings(ResamplerSet* fresh = nullptr) noexcept;
    void swapResamplers(ResamplerSet& set) noexcept; // main pair, then left and right of each channel
    void resetChips() noexcept;
    /** In "as recorded" mode, requests `timing`'s clocks, log rate, gain and loop rule. Under timingLock. */
    void applyRecordedTiming(const RecordedTiming& timing);

    YM2612Chip ym;
    // Cache-line aligned: a two-thread export runs the SN76489 and the output stage on another thread
    // than the YM2612 and the player, and they should not share lines written every sample.
    alignas(64) SN76489Chip sn;
    YM2612Chip seekYm; // scratch chips a seek replays into on the calling thread (under controlLock)
    SN76489Chip seekSn;
    std::array<std::atomic<bool>, numChannels> muted{};
    std::unique_ptr<VgmPlayer> player;
    std::array<std::unique_ptr<ChannelResampler>, 2> mainResamplers;
    std::array<std::unique_ptr<ChannelResampler>, numChannels> channelResamplersLeft;
    std::array<std::unique_ptr<ChannelResampler>, numChannels> channelResamplersRight;
    bool stemPlansEnabled = true;
    StemPlan stemPlan{};
    // Written by restartForExport only; both halves of an export read it.
    SideSources sideSources{};
    std::atomic<int> stemSideMismatches{0};
    double sampleSurplus = 0.0;
    const Purpose purpose;
    // The settings the render state runs with (under renderLock); the atomics below are requests.
    uint32_t adoptedInternalRate = constructionYmClock / 144;
    uint32_t adoptedDeviceRate = constructionDeviceRate;
    double adoptedRateRatio = 1.0;
    double adoptedCutoff = constructionFilterCutoff;

    std::atomic<uint32_t> deviceRate{constructionDeviceRate};
    std::atomic<uint32_t> ymClock{constructionYmClock};
    std::atomic<uint32_t> internalRate{constructionYmClock / 144};
    std::atomic<uint32_t> snClock{constructionSnClock};
    std::atomic<double> vgmRate{44100.0};
    std::atomic<double> filterCutoff{constructionFilterCutoff};
    std::atomic<bool> paused{false};
    std::atomic<bool> playing{false};
    std::atomic<double> speed{1.0};
    std::atomic<float> mainLevel{1.176f};
    std::atomic<float> deviceGain{1.0f};
    float appliedDeviceGain = 1.0f; // where the glide to deviceGain stands (audio thread)
    float pauseGain = 1.0f;         // the pause fade: 1 sounding, 0 standing still (audio thread)
    std::atomic<float> ymLevel{0.3f};
    std::atomic<float> snLevel{1.168f};

    // "As recorded" timing: the mode, the fixed values it set aside, the tune's gain and loop rule.
    std::atomic<bool> asRecorded{false};
    std::atomic<float> tuneGain{1.0f};
    std::atomic<uint32_t> fixedYmClock{0}, fixedSnClock{0};
    std::atomic<double> fixedVgmRate{0.0};
    std::atomic<uint8_t> tuneLoopModifier{0};
    std::atomic<int> tuneLoopBase{0};

    std::unique_ptr<LowPassFilter> mainFilter;
    std::array<std::unique_ptr<LowPassFilter>, numChannels> channelFilters;
    alignas(64) DcBlocker mainDcBlocker;
    std::array<DcBlocker, numChannels> channelDcBlockers;

    // Work buffers, sized once here so that rendering never allocates.
    std::vector<float> mixLeft, mixRight, pulledLeft, pulledRight;
    std::vector<float> planesLeft, planesRight; // numChannels × maxBlock
    // The SN76489 renders a slice in runs between writes before it is mixed: its mix and scope
    // values (four per sample), the fade gain of each sample, and the output half's own pair.
    std::vector<float> psgLeft, psgRight, psgScopes, outputPsgLeft, outputPsgRight;
    std::vector<float> ymScopes; // 6 × maxBlock: a slice's FM channel values for the scopes
    // The YM2612 renders a slice in runs between register writes: the DAC byte of each sample.
    std::vector<int> ymDacValues;
    std::vector<double> sampleFades;

    mutable std::mutex renderLock;  // held by each render block and by every change of render state
    mutable std::mutex outputLock;  // offline output halves; also taken (after renderLock) by filter and rate changes
    mutable std::mutex controlLock; // serialises adoptions and seeks (never taken by the audio or message thread)

    mutable std::mutex infoLock; // the loaded file's name and tags, for the user interface
    juce::File tuneFile;
    juce::String tuneTitle, tuneGame, tuneAuthor;
    RecordedTiming recordedTiming; // the adopted tune's header timing, fixed clocks not filled in
    // Serialises the mode switch against a tune's timing arriving on the loader's thread; held only
    // for a few atomic stores (a listening engine), never during a hand-over or by the audio thread.
    mutable std::mutex timingLock;

    alignas(64) std::atomic<double> publishedPosition{0.0};
    std::atomic<double> publishedTotalLength{0.0};
    std::atomic<bool> publishedFinished{false};
    std::atomic<bool> publishedSeeking{false};
    std::atomic<double> publishedSeekTarget{0.0};
    std::atomic<uint32_t> publishedLoopCount{0};
    std::atomic<bool> tuneLoaded{false};
    std::atomic<bool> seekInProgress{false}; // a seek is replaying on its calling thread
    std::atomic<bool> seekRequested{false};  // requestSeek was called; runRequestedSeek has not taken it yet
    std::atomic<double> requestedSeekTarget{0.0};
    std::atomic<Change*> pendingChange{nullptr}; // taken by the next block
    std::atomic<int64_t> lastBlockStartMs{0};    // steady clock, milliseconds
    std::atomic<uint64_t> skippedBlocks{0};

    // Track ending and hand-over. The settings are atomics; the ending belongs to the render state.
    std::atomic<bool> trackEndingOn{false};
    std::atomic<uint32_t> trackLoops{2};
    std::atomic<double> trackFadeSeconds{8.0};
    TrackEnding trackEnding;
    std::atomic<PreparedTune*> queuedTrack{nullptr};   // owned; taken by the audio thread at a track's end
    std::atomic<PreparedTune*> finishedTrack{nullptr}; // owned; the next track's tags, the retired player
    std::atomic<uint32_t> trackChanges{0};
    std::atomic<bool> publishedTrackEnded{false};
    // The playing tune's pass through its loop (0 without one): the track's scale follows a change of ending at once.
    std::atomic<double> publishedPass{0.0};
};
