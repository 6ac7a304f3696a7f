#pragma once

#include "engine/PreparedTune.h"
#include "pack/PackQueue.h"
#include "settings/SettingsFile.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class PlaybackEngine;
class TuneLoader;

/**
    The player's side of packs: which pack and track play, the play mode, next and previous, and
    the gapless chain of tracks. Reading a pack and reading and compiling a track run on the
    loader's job thread (TuneLoader, the same one that opens single files); the results come back
    to the message thread. A track the user asks for is adopted at the next block boundary; the
    track that follows is prepared while the current one plays and queued in the engine, whose
    audio thread swaps it in on the sample after the current one's fade.

    The plain API for the panel, the keys and the desktop's media controls (message thread):
    openPack, next, previous, setPlayMode / cyclePlayMode, and the queries below. The panel calls
    poll() from its 25 Hz timer; the callbacks tell it what changed.
*/
class PackPlayer
{
public:
    PackPlayer(PlaybackEngine& playbackEngine, TuneLoader& tuneLoader);
    ~PackPlayer();

    /** Reads the pack on the job thread, then plays its track `startIndex` (0-based). */
    void openPack(const juce::File& source, int startIndex = 0, bool autoPlay = true);
    /** A single file was opened by other means: no pack any more, the track loops forever. */
    void forgetPack();
    /**
        A single file is being loaded: nothing of the pack may follow the current track meanwhile.
        If the file then fails to load, resumeFollowing() lets the pack go on as it was.
    */
    void holdFollowing();
    void resumeFollowing();

    /** The next track (nothing on the last track unless the mode repeats the pack). */
    void next();
    /** The track before within the first 3 s of this one, otherwise this one from its start. */
    void previous();

    void setPlayMode(PackQueue::PlayMode mode);
    void cyclePlayMode() { setPlayMode(PackQueue::nextMode(queue.getPlayMode())); }
    PackQueue::PlayMode getPlayMode() const noexcept { return queue.getPlayMode(); }

    /** Passes through the loop and fade seconds of a track that ends (a pack's tracks). */
    void setLoopsAndFade(uint32_t loops, double fadeSeconds);
    uint32_t getLoops() const noexcept { return loops; }
    double getFadeSeconds() const noexcept { return fadeSeconds; }

    bool hasPack() const noexcept { return queue.hasPack(); }
    const PackQueue& getQueue() const noexcept { return queue; }
    /** "03/12 Sonic 2" while a pack plays, else empty. */
    juce::String getTrackLine() const;
    /** The track's number in the pack (1-based), 0 when no pack plays. */
    int getTrackNumber() const noexcept { return queue.hasPack() ? queue.getIndex() + 1 : 0; }
    /** Whether a pack is being read or a track loaded right now. */
    bool isBusy() const noexcept { return pendingJobs > 0; }

    /** Takes hand-overs and ends from the engine; call it from the panel's timer. */
    void poll();

    /** Remembers the mode, loops, fade, pack and track in the settings (written by the caller). */
    void storeIn(SettingsFile& settings) const;
    /** Takes the mode, loops and fade from the settings. */
    void restoreFrom(const SettingsFile& settings);

    // What the panel does with the results (message thread).
    std::function<void(bool autoPlay)> onTrackStarted; // a track was loaded and plays (or is ready)
    std::function<void()> onTrackChanged;              // a hand-over: the next track plays
    std::function<void()> onPackEnded;                 // the last track ended: stop the transport
    std::function<void(const juce::String&)> onAlert;  // "Cannot open this file!", "No tunes in this pack!"

private:
    void loadTrack(int index, bool autoPlay);
    void trackLoaded(int index, VgmFile::LoadStatus status, bool autoPlay);
    /** Reads and compiles the track that follows track `after` and queues it in the engine. */
    void prepareFollowing(int after);
    void followingPrepared(int index, std::unique_ptr<PreparedTune> tune);
    void dropQueuedTrack();
    /** Collects a hand-over the audio thread made: the queue moves to the track that plays now. */
    bool takeHandOver();
    void applyTrackEnding();
    void alert(const char* text);

    PlaybackEngine& engine;
    TuneLoader& loader;
    PackQueue queue;
    uint32_t loops = 2;
    double fadeSeconds = 8.0;
    PackQueue::PlayMode packMode = PackQueue::PlayMode::pack; // the mode a newly opened pack gets
    int generation = 0;                                       // results of older reads and loads are dropped
    int followingGeneration = 0;                              // likewise for the track prepared to follow
    int pendingJobs = 0;
    int queuedIndex = -1;   // the track queued in the engine, -1 when none
    int failuresInARow = 0; // tracks skipped one after another: a pack of only those stops
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
