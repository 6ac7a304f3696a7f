#pragma once

#include "engine/PreparedTune.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class PlaybackEngine;

/**
    The slow work of opening files and seeking, on one job thread ("kelvane-load") so that the
    message thread never waits for it: loads (prepare, then adopt into the engine), preparations
    without adoption (a next track made ready for a hand-over), seeks (a replay of the log) and the
    freeing of tunes no longer played.

    Jobs run one at a time in the order given, with two rules that keep only what still matters:
    a new load cancels the loads before it (a running one stops within 64 KB of reading; their
    callbacks get the status cancelled) and any seek not yet running (it was meant for the tune
    being replaced); seeks are coalesced, the newest target wins (see PlaybackEngine::requestSeek).

    Callbacks run on the job thread: a user interface posts them on to its message thread. The
    destructor cancels the running job, drops the queued ones without calling them back, and joins.
*/
class TuneLoader
{
public:
    explicit TuneLoader(PlaybackEngine& engine);
    ~TuneLoader();
    TuneLoader(const TuneLoader&) = delete;
    TuneLoader& operator=(const TuneLoader&) = delete;

    struct Outcome
    {
        juce::File file;
        VgmFile::LoadStatus status = VgmFile::LoadStatus::cancelled;
        bool ok() const noexcept { return status == VgmFile::LoadStatus::loaded; }
        juce::String reason() const { return VgmFile::describe(status); }
    };

    /** How a tune is read and compiled on the job thread (a pack's track: from its zip); may stop once cancel is set.
     */
    using Preparation = std::function<std::unique_ptr<PreparedTune>(const std::atomic<bool>* cancel)>;

    /**
        Prepares `file` on the job thread and adopts it into the engine (the current tune plays on
        until the swap at a block boundary), frees the previous tune there, and calls onDone once
        with the outcome (also when it failed or was cancelled by a newer load).
    */
    void load(const juce::File& file, std::function<void(const Outcome&)> onDone);
    /** The same for a tune that `prepare` makes (a pack's track); `file` names it in the outcome. */
    void load(const juce::File& file, Preparation prepare, std::function<void(const Outcome&)> onDone);

    /**
        Prepares `file` on the job thread without adopting it, and hands the prepared tune (or the
        reason it did not load) to onPrepared: the caller adopts it when it likes
        (PlaybackEngine::adoptTune, e.g. from the audio side at the end of the current track) and
        gives what adoptTune returns back to dispose().
    */
    void prepare(const juce::File& file, std::function<void(std::unique_ptr<PreparedTune>)> onPrepared);
    void prepare(Preparation prepare, std::function<void(std::unique_ptr<PreparedTune>)> onPrepared);

    /** Runs other slow work (reading a pack) on the job thread, in order with the loads. */
    void run(std::function<void()> task);

    /** Seeks the engine to `seconds` on the job thread; the engine reports it as seeking at once. */
    void seek(double seconds);

    /** Frees a tune on the job thread (freeing a big log takes milliseconds). */
    void dispose(std::unique_ptr<PreparedTune> tune);

    /** Waits until no job is queued or running; false after timeoutMs. For tests and tools. */
    bool waitUntilIdle(int timeoutMs);

private:
    struct Job
    {
        enum class Kind
        {
            load,
            prepare,
            dispose,
            task,
        };
        Kind kind = Kind::load;
        juce::File file;
        Preparation preparation; // empty: PreparedTune::prepare(file)
        std::function<void()> task;
        std::function<void(const Outcome&)> onLoaded;
        std::function<void(std::unique_ptr<PreparedTune>)> onPrepared;
        std::unique_ptr<PreparedTune> tune;
        bool superseded = false; // a newer load came before this one ran
    };

    void run();
    void runJob(Job& job);
    void add(Job job);
    std::unique_ptr<PreparedTune> prepareFor(const Job& job);

    PlaybackEngine& engine;
    std::mutex lock; // guards everything below but the atomics
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    bool seekWanted = false;
    bool busy = false;
    bool quitting = false;
    bool runningLoad = false;
    std::atomic<bool> cancelRunning{false};
    std::thread worker;
};
