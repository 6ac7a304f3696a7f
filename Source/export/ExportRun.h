#pragma once

#include "export/ExportOutputs.h"

#include <cstdint>
#include <functional>

/**
    The batch loop of an export: renders 64-frame batches from a source into the open outputs,
    reports progress and ends as done, cancelled or failed. The Renderer runs it with its engine;
    keeping it apart from the engine lets it be driven by any source.

    Messages, in order: "progress:%f" (batch index ÷ expected batches, 1.0 when none are expected),
    then one of "exportDone", "exportCanceled" or "exportFailed:" + a short reason. Progress messages
    are sent at most once per progressIntervalMs, except the first and the last, which always go out.
*/
class ExportRun
{
public:
    /** What an export renders: one stereo pair of planes per output file. */
    class Source
    {
    public:
        virtual ~Source() = default;
        /** Number of batches the export is expected to need; it only scales the progress. */
        virtual uint64_t countBatches() = 0;
        /** The end of the export has been reached; the batch that reached it was the last one. */
        virtual bool isFinished() const = 0;
        /** Renders numFrames frames per output: plane o of left and right starts at o × numFrames. */
        virtual void renderBatch(int numFrames, float* left, float* right) = 0;
    };

    static constexpr int batchFrames = 64;
    /** Batches gathered before they are written (1024 frames). */
    static constexpr int writeBatches = 16;

    /** One display frame (25 per second): the progress bar cannot show more. */
    static constexpr double defaultProgressIntervalMs = 40.0;

    using Send = std::function<void(const juce::String&)>;
    using ShouldExit = std::function<bool()>;

    /**
        Runs the loop over outputs already opened (one per plane of the source), then commits them
        (done) or discards them (cancelled, failed). Returns the final message, also sent.
    */
    static juce::String run(Source& source, ExportOutputs& outputs, const ShouldExit& shouldExit, const Send& send,
                            double progressIntervalMs = defaultProgressIntervalMs);

    /** The progress text of batch `index` out of `needed` ("progress:%f"). */
    static juce::String progressMessage(uint64_t index, uint64_t needed);
};
