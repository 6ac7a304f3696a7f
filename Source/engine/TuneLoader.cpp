/*
 * Runs every job on the one worker thread the constructor starts. Callers queue jobs under the
 * mutex and wake the worker, which pops them in order and runs each with the lock released. Seeks
 * are only flagged, and are replayed once the queue is empty. A new load marks queued loads
 * superseded and raises cancelRunning for a running one; the worker resets that flag from each
 * job's mark as it starts the job. The queue, busy and seekWanted together decide idleness, which
 * waitUntilIdle waits on.
 */
#include "engine/TuneLoader.h"

#include "engine/PlaybackEngine.h"

#include <pthread.h>

TuneLoader::TuneLoader(PlaybackEngine& e) : engine(e)
{
    worker = std::thread([this] { run(); });
}

TuneLoader::~TuneLoader()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Set under the lock so the worker's wait predicate sees quitting, and a running
        // preparation stops reading. Queued jobs are dropped without their callbacks.
        quitting = true;
        cancelRunning.store(true);
        jobs.clear();
    }
    wake.notify_all();
    worker.join();
}

void TuneLoader::add(Job job)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(std::move(job));
    }
    wake.notify_all();
}

void TuneLoader::load(const juce::File& file, std::function<void(const Outcome&)> onDone)
{
    load(file, Preparation(), std::move(onDone));
}

void TuneLoader::load(const juce::File& file, Preparation preparation, std::function<void(const Outcome&)> onDone)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (auto& queued : jobs)
            if (queued.kind == Job::Kind::load)
                queued.superseded = true;
        if (runningLoad)
            cancelRunning.store(true);
        // This is done under the same lock that clears seekWanted, so a seek meant for the tune
        // being replaced is never replayed.
        engine.cancelRequestedSeek();
        seekWanted = false;
    }
    Job job;
    job.kind = Job::Kind::load;
    job.file = file;
    job.preparation = std::move(preparation);
    job.onLoaded = std::move(onDone);
    add(std::move(job));
}

void TuneLoader::prepare(const juce::File& file, std::function<void(std::unique_ptr<PreparedTune>)> onPrepared)
{
    Job job;
    job.kind = Job::Kind::prepare;
    job.file = file;
    job.onPrepared = std::move(onPrepared);
    add(std::move(job));
}

void TuneLoader::prepare(Preparation preparation, std::function<void(std::unique_ptr<PreparedTune>)> onPrepared)
{
    Job job;
    job.kind = Job::Kind::prepare;
    job.preparation = std::move(preparation);
    job.onPrepared = std::move(onPrepared);
    add(std::move(job));
}

void TuneLoader::run(std::function<void()> task)
{
    Job job;
    job.kind = Job::Kind::task;
    job.task = std::move(task);
    add(std::move(job));
}

std::unique_ptr<PreparedTune> TuneLoader::prepareFor(const Job& job)
{
    return job.preparation ? job.preparation(&cancelRunning) : PreparedTune::prepare(job.file, &cancelRunning);
}

void TuneLoader::dispose(std::unique_ptr<PreparedTune> tune)
{
    if (tune == nullptr)
        return;
    Job job;
    job.kind = Job::Kind::dispose;
    job.tune = std::move(tune);
    add(std::move(job));
}

void TuneLoader::seek(double seconds)
{
    engine.requestSeek(seconds);
    {
        const std::lock_guard<std::mutex> guard(lock);
        seekWanted = true;
    }
    wake.notify_all();
}

bool TuneLoader::waitUntilIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return idle.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [this] { return jobs.empty() && !busy && !seekWanted; });
}

void TuneLoader::run()
{
    pthread_setname_np(pthread_self(), "kelvane-load");
    std::unique_lock<std::mutex> guard(lock);
    for (;;)
    {
        // A pending seek alone wakes the worker, but queued jobs are taken before any seek replay.
        wake.wait(guard, [this] { return quitting || !jobs.empty() || seekWanted; });
        if (quitting)
            return;
        busy = true;
        if (!jobs.empty())
        {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            runningLoad = job.kind == Job::Kind::load;
            // A superseded load starts out cancelled, and a fresh job clears a cancel left over
            // from an earlier one.
            cancelRunning.store(job.superseded);
            guard.unlock();
            runJob(job);
            job = Job(); // a tune it still holds is freed here, off the caller's thread
            guard.lock();
            runningLoad = false;
        }
        else
        {
            // Requests that arrive during the replay set seekWanted again: one more replay, to the newest.
            seekWanted = false;
            guard.unlock();
            engine.runRequestedSeek();
            guard.lock();
        }
        busy = false;
        // Waiters are notified only when no work remains, matching waitUntilIdle's predicate.
        if (jobs.empty() && !seekWanted)
            idle.notify_all();
    }
}

void TuneLoader::runJob(Job& job)
{
    switch (job.kind)
    {
    case Job::Kind::load:
    {
        Outcome outcome;
        outcome.file = job.file;
        std::unique_ptr<PreparedTune> previous;
        // A load superseded before it ran skips reading entirely, and its outcome keeps the
        // default status, cancelled.
        if (!cancelRunning.load())
        {
            auto tune = prepareFor(job);
            // A cancel raised during the read wins over the tune's own status. A tune not adopted
            // is freed at the end of this block, still on the job thread.
            outcome.status = cancelRunning.load() ? VgmFile::LoadStatus::cancelled : tune->getStatus();
            if (outcome.ok())
                previous = engine.adoptTune(std::move(tune));
        }
        if (job.onLoaded)
            job.onLoaded(outcome);
        previous.reset(); // after the callback: the panel hears of the new tune first
        break;
    }
    case Job::Kind::prepare:
        if (job.onPrepared)
            job.onPrepared(prepareFor(job));
        break;
    case Job::Kind::task:
        if (job.task)
            job.task();
        break;
    case Job::Kind::dispose:
        job.tune.reset();
        break;
    }
}
