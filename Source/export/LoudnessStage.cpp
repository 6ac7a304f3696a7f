/*
 * Feeds each output's LoudnessMeter in one of two ways: directly on the writer's thread, or
 * through a fixed ring of copied blocks that a single meter thread drains. add copies each chunk
 * of up to blockFrames frames into the slot at `added`. measure then meters the range from
 * `measured` to `added` without holding the mutex. Both counters only grow, so a block's slot is
 * its counter modulo the ring size. Each side sleeps on its own condition variable and wakes the
 * other only once wakeBlocks blocks or free slots have built up. finish lets the thread drain
 * everything, while stop abandons what is left.
 */
#include "export/LoudnessStage.h"

#include <algorithm>
#include <array>
#include <system_error>

// Half the ring: two outputs give 128 slots and a wake-up every 64 blocks; the max keeps it at
// least 1 when there are no outputs.
LoudnessStage::LoudnessStage(int numOutputs, int numChannels, double sampleRate, bool truePeak, bool onOwnThread)
    : channels(numChannels), wakeBlocks(uint64_t(std::max(1, numOutputs * slotsPerOutput / 2)))
{
    for (int i = 0; i < numOutputs; ++i)
        meters.push_back(std::make_unique<LoudnessMeter>(numChannels, sampleRate, truePeak));
    if (onOwnThread)
    {
        ring.resize(size_t(numOutputs * slotsPerOutput));
        for (auto& block : ring)
            block.planes.resize(size_t(blockFrames * numChannels));
        try
        {
            thread = std::thread([this] { measure(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had (the process is at its limit): the writer measures as it writes.
        }
    }
    // True when the thread was not asked for or could not be created; add then meters directly and
    // finish has nothing to join.
    measuresOnWriter = !thread.joinable();
}

LoudnessStage::~LoudnessStage()
{
    stop();
}

void LoudnessStage::add(int output, const float* const* planes, int numFrames)
{
    if (measuresOnWriter)
    {
        meters[size_t(output)]->addPlanes(planes, numFrames);
        return;
    }
    const uint64_t slots = ring.size();
    // Each pass copies one slot's worth: 2500 frames become blocks of 1024, 1024 and 452.
    for (int done = 0; done < numFrames; done += blockFrames)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The ring is full. The writer waits until wakeBlocks slots are free rather than one,
            // so it wakes rarely; stopping ends add early and drops the remaining frames.
            if (added - measured == slots)
            {
                writerSleeps = true;
                spaceFree.wait(lock, [&] { return stopping || added - measured + wakeBlocks <= slots; });
                writerSleeps = false;
            }
            if (stopping)
                return;
        }
        // The slot at `added` is the writer's alone until `added` moves past it.
        auto& block = ring[size_t(added % slots)];
        block.output = output;
        block.frames = std::min(blockFrames, numFrames - done);
        // Plane by plane: a straight copy, where interleaving cost more than the meters' filters.
        for (int c = 0; c < channels; ++c)
            std::copy_n(planes[c] + done, block.frames, block.planes.data() + size_t(c) * blockFrames);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++added;
            // Mirrors the meter's wait predicate, so the meter is only signalled when it sleeps
            // and a whole batch is pending.
            wake = meterSleeps && added - measured >= wakeBlocks;
        }
        if (wake)
            blocksReady.notify_one();
    }
}

std::vector<Loudness> LoudnessStage::finish()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finishing = true;
    }
    // finishing ends the meter's wait without stopping it: it keeps taking batches until
    // `measured` reaches `added`, then returns.
    blocksReady.notify_one();
    if (thread.joinable())
        thread.join();
    std::vector<Loudness> results;
    for (const auto& meter : meters)
        results.push_back(meter->getResult());
    return results;
}

void LoudnessStage::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    blocksReady.notify_one();
    spaceFree.notify_one();
    if (thread.joinable())
        thread.join();
}

void LoudnessStage::measure()
{
    const uint64_t slots = ring.size();
    for (;;)
    {
        uint64_t from = 0, to = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            meterSleeps = true;
            blocksReady.wait(lock, [&] { return stopping || finishing || added - measured >= wakeBlocks; });
            meterSleeps = false;
            // stopping returns even with blocks pending; finishing returns only once all are
            // measured.
            if (stopping || (finishing && added == measured))
                return;
            from = measured;
            to = added;
        }
        // The slots read here are not locked: the writer cannot reuse them until `measured` moves
        // past them, because it waits whenever the ring is full.
        for (uint64_t index = from; index < to; ++index)
        {
            const auto& block = ring[size_t(index % slots)];
            std::array<const float*, LoudnessMeter::maxChannels> planes{};
            for (int c = 0; c < std::min(channels, LoudnessMeter::maxChannels); ++c)
                planes[size_t(c)] = block.planes.data() + size_t(c) * blockFrames;
            meters[size_t(block.output)]->addPlanes(planes.data(), block.frames);
        }
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            measured = to;
            // Wakes the writer only when its own predicate now holds, so it does not wake just to
            // sleep again.
            wake = writerSleeps && added - measured + wakeBlocks <= slots;
        }
        if (wake)
            spaceFree.notify_one();
    }
}
