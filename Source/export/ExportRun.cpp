#include "export/ExportRun.h"

#include "base/DebugLog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
/**
    Where the export thread gets its batches from. Alone, it runs both halves itself. Pipelined, a
    worker thread runs the first halves up to pipelineSlots batches ahead through a ring of slots,
    and the export thread waits only when the worker is behind.
*/
class BatchFeed
{
public:
    BatchFeed(ExportRun::Source& s, bool pipelined) : source(s), slots(pipelined ? ExportRun::pipelineSlots : 1)
    {
        source.prepareSlots(slots, ExportRun::batchFrames);
        lastInSlot.assign(size_t(slots), false);
        if (pipelined)
            worker = std::thread([this] { produce(); });
    }

    ~BatchFeed() { stop(); }

    /** Renders batch `index` (batches are asked for in order) into left/right; returns true if it
        is the last one. */
    bool next(uint64_t index, float* left, float* right)
    {
        if (!worker.joinable())
        {
            const bool last = source.renderFirstHalf(0);
            source.renderSecondHalf(0, left, right);
            return last;
        }

        const int slot = int(index % uint64_t(slots));
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (produced <= index)
            {
                // Behind the worker: sleep until a run of batches is ready, not for each one.
                consumerWaitsFor = index + wakeBatches;
                batchReady.wait(lock, [&] { return produced >= consumerWaitsFor || producerDone; });
                consumerWaitsFor = 0;
            }
            last = lastInSlot[size_t(slot)];
        }
        source.renderSecondHalf(slot, left, right);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            consumed = index + 1;
            wake = producerWaitsFor != 0 && consumed + uint64_t(slots) >= producerWaitsFor;
        }
        if (wake)
            slotFree.notify_one();
        return last;
    }

    /** Stops the worker (it finishes the first half it is in) and waits for it. */
    void stop()
    {
        if (!worker.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        slotFree.notify_one();
        worker.join();
        worker = {};
    }

private:
    void produce()
    {
        for (uint64_t index = 0;; ++index)
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (index >= consumed + uint64_t(slots))
                {
                    // The ring is full: sleep until a run of slots is free again.
                    producerWaitsFor = index + wakeBatches;
                    slotFree.wait(lock, [&] { return stopping || consumed + uint64_t(slots) >= producerWaitsFor; });
                    producerWaitsFor = 0;
                }
                if (stopping)
                    return;
            }
            const int slot = int(index % uint64_t(slots));
            const bool last = source.renderFirstHalf(slot);
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                lastInSlot[size_t(slot)] = last;
                produced = index + 1;
                producerDone = last;
                wake = consumerWaitsFor != 0 && (produced >= consumerWaitsFor || last);
            }
            if (wake)
                batchReady.notify_one();
            if (last)
                return;
        }
    }

    ExportRun::Source& source;
    const int slots;
    std::vector<bool> lastInSlot; // guarded by mutex
    std::mutex mutex;
    std::condition_variable batchReady, slotFree;
    // Batches handed over per wake-up of a waiting thread: a fraction of the ring, so that neither
    // thread sleeps and wakes for every 64 frames when one is only a little faster.
    static constexpr uint64_t wakeBatches = ExportRun::pipelineSlots / 4;

    uint64_t produced = 0, consumed = 0; // batches whose first / second half is done
    uint64_t consumerWaitsFor = 0;       // while the export thread sleeps: the batch count it wakes at
    uint64_t producerWaitsFor = 0;       // while the worker sleeps: wakes once consumed + slots reaches it
    bool producerDone = false;
    bool stopping = false;
    std::thread worker;
};
} // namespace

juce::String ExportRun::progressMessage(uint64_t index, uint64_t needed)
{
    // A tune of zero length expects no batch: its single batch is all there is.
    const double fraction = needed == 0 ? 1.0 : double(index) / double(needed);
    return juce::String::formatted("progress:%f", fraction);
}

juce::String ExportRun::run(Source& source, ExportOutputs& outputs, const ShouldExit& shouldExit, const Send& send,
                            double progressIntervalMs, int threads)
{
    const auto finish = [&](const juce::String& message)
    {
        send(message);
        return message;
    };

    const int numPlanes = outputs.getNumOutputs();
    const uint64_t needed = source.countBatches();
    KELVANE_DEBUG_LOG("neededBatches:" << juce::String(juce::int64(needed)));

    if (!source.isFinished())
    {
        // Batches are gathered per plane and written 16 at a time (the first at once, so that an
        // output that cannot be written fails before any progress): the writer's conversion costs a
        // fixed 17 KB of scratch per call, a sixth of the work of a ten-file export in 64-frame writes.
        const size_t planeFrames = size_t(batchFrames * writeBatches);
        std::vector<float> left(size_t(numPlanes) * planeFrames), right(size_t(numPlanes) * planeFrames);
        std::vector<float> batchLeft(size_t(numPlanes * batchFrames)), batchRight(size_t(numPlanes * batchFrames));
        int gathered = 0;
        const auto flush = [&]
        {
            for (int plane = 0; plane < numPlanes; ++plane)
            {
                const float* channels[2] = {left.data() + size_t(plane) * planeFrames,
                                            right.data() + size_t(plane) * planeFrames};
                if (gathered > 0 && !outputs.write(plane, channels, gathered * batchFrames))
                    return false;
            }
            gathered = 0;
            return true;
        };

        // Declared after the buffers the worker does not touch, so that leaving early stops it first.
        BatchFeed feed(source, threads >= 2);
        double lastProgressMs = 0.0;
        for (uint64_t index = 0;; ++index)
        {
            const bool finished = feed.next(index, batchLeft.data(), batchRight.data());
            for (int plane = 0; plane < numPlanes; ++plane)
            {
                const size_t from = size_t(plane * batchFrames);
                const size_t to = size_t(plane) * planeFrames + size_t(gathered * batchFrames);
                std::copy_n(batchLeft.data() + from, batchFrames, left.data() + to);
                std::copy_n(batchRight.data() + from, batchFrames, right.data() + to);
            }
            const bool exitRequested = shouldExit();
            const bool last = exitRequested || finished;
            if (++gathered == writeBatches || index == 0 || (last && !exitRequested))
            {
                if (!flush())
                {
                    feed.stop();
                    const auto reason = outputs.getError();
                    outputs.discard();
                    return finish("exportFailed:" + reason);
                }
            }
            const double nowMs = juce::Time::getMillisecondCounterHiRes();
            if (index == 0 || last || nowMs - lastProgressMs >= progressIntervalMs)
            {
                send(progressMessage(index, needed));
                lastProgressMs = nowMs;
            }

            if (exitRequested)
            {
                feed.stop();
                outputs.discard();
                return finish("exportCanceled");
            }
            if (last)
                break;
        }
    }

    const auto failure = outputs.commit();
    return finish(failure.isEmpty() ? juce::String("exportDone") : "exportFailed:" + failure);
}
