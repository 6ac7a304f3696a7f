#include "export/ExportRun.h"

#include "engine/DebugLog.h"

#include <algorithm>
#include <vector>

juce::String ExportRun::progressMessage(uint64_t index, uint64_t needed)
{
    // A tune of zero length expects no batch: its single batch is all there is.
    const double fraction = needed == 0 ? 1.0 : double(index) / double(needed);
    return juce::String::formatted("progress:%f", fraction);
}

juce::String ExportRun::run(Source& source, ExportOutputs& outputs, const ShouldExit& shouldExit, const Send& send,
                            double progressIntervalMs)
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
        double lastProgressMs = 0.0;
        for (uint64_t index = 0;; ++index)
        {
            source.renderBatch(batchFrames, batchLeft.data(), batchRight.data());
            for (int plane = 0; plane < numPlanes; ++plane)
            {
                const size_t from = size_t(plane * batchFrames);
                const size_t to = size_t(plane) * planeFrames + size_t(gathered * batchFrames);
                std::copy_n(batchLeft.data() + from, batchFrames, left.data() + to);
                std::copy_n(batchRight.data() + from, batchFrames, right.data() + to);
            }
            const bool exitRequested = shouldExit();
            const bool last = exitRequested || source.isFinished();
            if (++gathered == writeBatches || index == 0 || (last && !exitRequested))
            {
                if (!flush())
                {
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
