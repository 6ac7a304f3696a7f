// The gapless hand-over from one pack track to the next on the audio thread, with two of the
// largest real logs of the shared folder (skipped without it).

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace
{
/** The calling thread's CPU time: a callback's own work, without the time other processes took the core. */
int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/** The two largest files of the shared folder that load as logs, largest first. */
std::vector<juce::File> largestLogs()
{
    std::vector<juce::File> logs;
    const auto folder = testing_support::sharedVgmFolder();
    if (folder == juce::File())
        return logs;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.vgm;*.vgz"))
        logs.push_back(entry.getFile());
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.getSize() > b.getSize(); });
    std::vector<juce::File> loadable;
    for (const auto& file : logs)
        if (loadable.size() < 2 && PreparedTune::prepare(file)->ok())
            loadable.push_back(file);
    return loadable;
}

// The longest audio callback (256 frames at 48 kHz) from 0.3 s before a track's end through the
// hand-over to the next track and 0.1 s of it: the player's own path (the next track prepared off
// the audio thread, queued, swapped in by render() on the sample after the end).
void engineTrackHandOver(benchmark::State& state)
{
    static const auto logs = largestLogs();
    if (logs.size() < 2)
    {
        state.SkipWithError("no shared VGM folder");
        return;
    }
    constexpr int blockFrames = 256;
    PlaybackEngine engine;
    engine.setDeviceRate(48000);
    engine.setTrackEnding(true, 1, 0.2);
    std::vector<float> left(blockFrames), right(blockFrames);
    int64_t longestNs = 0, handOverBlockNs = 0, longestCpuNs = 0, handOverCpuNs = 0;
    int from = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        engine.adoptTune(PreparedTune::prepare(logs[size_t(from)]));
        engine.seek(engine.getTrackLength() - 0.3);
        engine.queueNextTrack(PreparedTune::prepare(logs[size_t(1 - from)]));
        const auto changesBefore = engine.getTrackChanges();
        state.ResumeTiming();
        int blocksAfter = -1;
        while (blocksAfter < 20) // 0.1 s of the next track
        {
            const auto start = std::chrono::steady_clock::now();
            const auto cpuStart = threadCpuNs();
            engine.render(blockFrames, left.data(), right.data(), nullptr, nullptr, nullptr);
            const auto cpuNs = threadCpuNs() - cpuStart;
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            longestNs = std::max<int64_t>(longestNs, ns);
            longestCpuNs = std::max<int64_t>(longestCpuNs, cpuNs);
            if (blocksAfter < 0 && engine.getTrackChanges() != changesBefore)
            {
                handOverBlockNs = std::max<int64_t>(handOverBlockNs, ns);
                handOverCpuNs = std::max<int64_t>(handOverCpuNs, cpuNs);
                blocksAfter = 0;
            }
            else if (blocksAfter >= 0)
                ++blocksAfter;
        }
        state.PauseTiming();
        engine.takeFinishedTrack(); // freed here, off the "audio" path
        from = 1 - from;
        state.ResumeTiming();
    }
    state.counters["longestCallbackMs"] = double(longestNs) / 1e6;
    state.counters["handOverCallbackMs"] = double(handOverBlockNs) / 1e6;
    // Wall time includes the moments the scheduler gave the core to another process (a busy machine).
    state.counters["longestCallbackCpuMs"] = double(longestCpuNs) / 1e6;
    state.counters["handOverCallbackCpuMs"] = double(handOverCpuNs) / 1e6;
    state.counters["skippedBlocks"] = double(engine.getSkippedBlocks());
    state.SetLabel((logs[0].getFileName() + " <> " + logs[1].getFileName()).toStdString());
}
BENCHMARK(engineTrackHandOver)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
} // namespace
