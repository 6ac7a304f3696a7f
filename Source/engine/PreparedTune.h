#pragma once

#include "engine/RecordedTiming.h"
#include "engine/VgmFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class VgmPlayer;

/**
    A tune read and compiled but not playing: the slow half of opening a file, made on any thread
    but the audio thread (TuneLoader runs it on its job thread), then handed to
    PlaybackEngine::adoptTune, which swaps it in at a block boundary.

    `prepare` never throws and never returns null: a tune that did not load says why (getStatus,
    reason) and holds nothing. Besides what VgmFile::load refuses, it refuses a file without the
    "Vgm " identifier (notALog), a log that compiles to a tune of no length (noPlayableData: a
    download cut inside its header) and one longer than VgmFile::maxPlaySeconds (tooLong).

    A prepared tune is owned by one thread at a time; nothing in it is shared until it is adopted.
    Freeing one (a big log: tens of milliseconds) belongs off the audio and message threads too.
*/
class PreparedTune
{
public:
    ~PreparedTune();
    PreparedTune(const PreparedTune&) = delete;
    PreparedTune& operator=(const PreparedTune&) = delete;

    /** Reads and compiles `file`; stops early with status cancelled once `cancel` becomes true. */
    static std::unique_ptr<PreparedTune> prepare(const juce::File& file, const std::atomic<bool>* cancel = nullptr);
    /** Compiles a log that is already read (a pack's zip entry), with the same refusals. */
    static std::unique_ptr<PreparedTune> compile(std::unique_ptr<VgmFile> log);
    /** Compiles what a read gave (a pack's track); a failed read becomes a tune that says why. */
    static std::unique_ptr<PreparedTune> compile(VgmFile::LoadResult loaded, const juce::File& file);

    bool ok() const noexcept { return player != nullptr; }
    VgmFile::LoadStatus getStatus() const noexcept { return status; }
    /** A short English reason for a tune that did not load, empty when it did. */
    juce::String reason() const { return VgmFile::describe(status); }

    const juce::File& getFile() const noexcept { return file; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getGame() const noexcept { return game; }
    const juce::String& getAuthor() const noexcept { return author; }
    /** Log-time seconds; 0 unless ok(). */
    double getTotalLength() const noexcept;
    /** The compiled tune (null unless ok()): its facts are read-only. */
    const VgmPlayer* getPlayer() const noexcept { return player.get(); }

private:
    friend class PlaybackEngine;
    PreparedTune() = default;

    juce::File file;
    VgmFile::LoadStatus status = VgmFile::LoadStatus::missing;
    std::unique_ptr<VgmPlayer> player;
    juce::String title, game, author;
    RecordedTiming recordedTiming; // the header's timing, taken when the engine queues it as a next track
};
