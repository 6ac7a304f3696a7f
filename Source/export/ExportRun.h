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
    /**
        What an export renders: one stereo pair of planes per output file, made in batches of two
        halves. With two threads the first half of later batches runs on a worker thread while the
        export thread runs the second half of earlier ones and writes them; with one thread the
        halves simply alternate. Either way every half runs in batch order.
    */
    class Source
    {
    public:
        virtual ~Source() = default;
        /** Number of batches the export is expected to need; it only scales the progress. */
        virtual uint64_t countBatches() = 0;
        /** The end was reached before any batch: nothing is rendered. */
        virtual bool isFinished() const = 0;
        /** Sets aside `slots` batches of numFrames frames between the halves; called once, first. */
        virtual void prepareSlots(int slots, int numFrames) = 0;
        /** The first half of the next batch, into `slot`. Returns true when this batch reaches the
            end of the export (it is then the last one). */
        virtual bool renderFirstHalf(int slot) = 0;
        /** The second half of the batch in `slot`: numFrames frames per output, plane o of left and
            right starting at o × numFrames. */
        virtual void renderSecondHalf(int slot, float* left, float* right) = 0;
    };

    static constexpr int batchFrames = 64;
    /** Batches gathered before they are written (1024 frames). */
    static constexpr int writeBatches = 16;

    /** One display frame (25 per second): the progress bar cannot show more. */
    static constexpr double defaultProgressIntervalMs = 40.0;

    using Send = std::function<void(const juce::String&)>;
    using ShouldExit = std::function<bool()>;

    /** Batches the worker thread may run ahead of the writing thread (eight write groups). A waiting
        thread wakes for a quarter of them (2,048 frames): the hand-overs, each a system call and a
        thread switch, cost the two-thread export about 5 % more CPU at 512 frames. */
    static constexpr int pipelineSlots = 8 * writeBatches;

    /**
        Runs the loop over outputs already opened (one per plane of the source), then commits them
        (done) or discards them (cancelled, failed). Returns the final message, also sent. With
        threads ≥ 2 the source's first halves run on a worker thread; the files are the same.
    */
    static juce::String run(Source& source, ExportOutputs& outputs, const ShouldExit& shouldExit, const Send& send,
                            double progressIntervalMs = defaultProgressIntervalMs, int threads = 1);

    /** The progress text of batch `index` out of `needed` ("progress:%f"). */
    static juce::String progressMessage(uint64_t index, uint64_t needed);
};
