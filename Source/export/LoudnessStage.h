#pragma once

#include "export/LoudnessMeter.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/**
    The loudness meters of one export's outputs, run on a thread of their own so that the thread
    writing the files does not spend its time on them. What is written is copied (a plane per
    channel, as it is written) into a bounded ring of blocks; the meter thread measures the blocks in the
    order they were added. The writer waits only when the meters are a whole ring behind, and the
    ring's memory is fixed: blockFrames × channels × 4 bytes × slotsPerOutput per output (512 KB
    for a stereo file, 5 MB for ten stems).
*/
class LoudnessStage
{
public:
    /** Frames a ring block holds: one write of the export loop (ExportRun writes 1024 frames). */
    static constexpr int blockFrames = 1024;
    /** Blocks of the ring per output: 1.4 s of 48 kHz audio, so that the threads hand over rarely. */
    static constexpr int slotsPerOutput = 64;

    /** Meters for `numOutputs` outputs of `numChannels` at `sampleRate`; the peak is the true peak
        or the highest sample (see LoudnessMeter). Starts the meter thread when `onOwnThread`;
        without it the writer measures as it adds, which costs the least CPU where every core is
        busy anyway (a batch with an export per core), since no block is copied or handed over. */
    LoudnessStage(int numOutputs, int numChannels, double sampleRate, bool truePeak, bool onOwnThread = true);
    ~LoudnessStage(); // stops the meter thread; what it has not measured is dropped

    /** Copies numFrames frames of output `output` (one plane per channel) into the ring. */
    void add(int output, const float* const* planes, int numFrames);

    /** Waits until everything added is measured, stops the thread and returns the loudness of
        each output in order. Call once. */
    std::vector<Loudness> finish();

private:
    struct Block
    {
        int output = 0;
        int frames = 0;
        std::vector<float> planes; // channel c's frames from c × blockFrames
    };

    void measure();
    void stop();

    const int channels;
    std::vector<std::unique_ptr<LoudnessMeter>> meters; // touched by the meter thread only, until it ends
    std::vector<Block> ring;
    // Blocks handed over per wake-up of a sleeping thread: half the ring. Each wake-up costs both
    // threads a trip through the scheduler and the caches; with a quarter of a 16-block ring an
    // export of three minutes woke the meter 2,000 times, which cost more CPU than the metering.
    const uint64_t wakeBlocks;

    std::mutex mutex;
    std::condition_variable blocksReady, spaceFree;
    uint64_t added = 0, measured = 0; // blocks put into / measured from the ring, guarded by mutex
    bool meterSleeps = false, writerSleeps = false;
    bool finishing = false, stopping = false;
    std::thread thread;
    bool measuresOnWriter = false; // asked for, or no meter thread could be started
};
