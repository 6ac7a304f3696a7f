#include "export/ExportRun.h"

#include "engine/DebugLog.h"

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
        std::vector<float> left(size_t(numPlanes * batchFrames)), right(size_t(numPlanes * batchFrames));
        double lastProgressMs = 0.0;

        for (uint64_t index = 0;; ++index)
        {
            source.renderBatch(batchFrames, left.data(), right.data());
            for (int plane = 0; plane < numPlanes; ++plane)
            {
                const float* channels[2] = {left.data() + plane * batchFrames, right.data() + plane * batchFrames};
                if (!outputs.write(plane, channels, batchFrames))
                {
                    const auto reason = outputs.getError();
                    outputs.discard();
                    return finish("exportFailed:" + reason);
                }
            }

            const bool exitRequested = shouldExit();
            const bool last = exitRequested || source.isFinished();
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
