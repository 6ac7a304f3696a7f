#pragma once

#include "pack/Pack.h"

#include <memory>

/**
    Which track of a pack plays and which comes next, by play mode. Plain state, no threads: the
    player asks it what to load and tells it what it moved to.

    Modes: loopForever plays one track round and round (a single file's way, and the default for
    one); pack plays every track once, each ending after its loops and fade, and stops after the
    last (the default for a pack); repeatPack goes back to the first track after the last.
*/
class PackQueue
{
public:
    enum class PlayMode
    {
        loopForever,
        pack,
        repeatPack
    };
    /** The settings file's names of the modes, in enum order. */
    static juce::StringArray modeNames() { return {"loop", "pack", "repeat"}; }

    /** Previous within this many seconds of a track's start goes to the track before. */
    static constexpr double previousRestartSeconds = 3.0;

    /** Starts on track `index` (clamped into the pack). */
    void setPack(std::shared_ptr<const Pack> newPack, int index);
    void clear();

    const std::shared_ptr<const Pack>& getPack() const noexcept { return pack; }
    bool hasPack() const noexcept { return pack != nullptr && !pack->isEmpty(); }
    int getIndex() const noexcept { return index; }
    int size() const noexcept { return pack != nullptr ? pack->size() : 0; }

    void setPlayMode(PlayMode newMode) noexcept { mode = newMode; }
    PlayMode getPlayMode() const noexcept { return mode; }
    /** The next mode on the LCD button: loop → pack → repeat → loop. */
    static PlayMode nextMode(PlayMode current) noexcept;

    /** Whether a track ends by itself (loops and fade) in this mode, rather than looping forever. */
    bool tracksEnd() const noexcept { return mode != PlayMode::loopForever; }

    /**
        The track after the current one when it ends by itself: the next, in repeatPack the first
        after the last; -1 when playback stops there (the end of the pack in pack mode, or the
        loopForever mode, where a track never ends).
    */
    int followingIndex() const noexcept { return followingIndexAfter(index); }
    /** The same for the track after track `after` (to skip one that did not load). */
    int followingIndexAfter(int after) const noexcept;
    /** The track the next key goes to: the next, wrapping in repeatPack; -1 on the last track otherwise. */
    int nextKeyIndex() const noexcept;
    /**
        The track the previous key goes to, `elapsedSeconds` into the current one: the track before
        within the first previousRestartSeconds (wrapping in repeatPack; the first track stays the
        first), otherwise the current one again (from its start).
    */
    int previousKeyIndex(double elapsedSeconds) const noexcept;

    /** Moves to track `newIndex` (ignored when out of range). */
    void moveTo(int newIndex) noexcept;

    /** "03/12" for the LCD: the track's number and the pack's track count. */
    juce::String trackLine() const;

private:
    std::shared_ptr<const Pack> pack;
    int index = 0;
    PlayMode mode = PlayMode::loopForever;
};
