// Seeking while the audio thread plays, and the memory a loaded log costs, on the real logs of
// the shared folder (skipped without it).

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct CorpusLog
{
    juce::File file;
    double seconds = 0.0;
    uint32_t events = 0;
};

/** The longest log of the shared folder (by play length), and the largest file in it. */
const std::pair<CorpusLog, juce::File>& corpusExtremes()
{
    static const std::pair<CorpusLog, juce::File> found = []
    {
        std::pair<CorpusLog, juce::File> result;
        const auto folder = testing_support::sharedVgmFolder();
        if (folder == juce::File())
            return result;
        int64_t largest = -1;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.vgm;*.vgz"))
        {
            const auto file = entry.getFile();
            if (file.getSize() > largest)
            {
                largest = file.getSize();
                result.second = file;
            }
            auto loaded = VgmFile::load(file);
            if (!loaded.ok())
                continue;
            const VgmPlayer player(std::move(loaded.file));
            if (player.totalLength > result.first.seconds)
                result.first = {file, player.totalLength, player.eventCount};
        }
        return result;
    }();
    return found;
}

/** Linux: a /proc/self/status field in kB, e.g. "VmHWM" (peak resident memory) or "VmRSS". */
long statusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The longest audio callback (256 frames at 48 kHz) while the message thread seeks to the end of
// the longest real log and back, and how long the seek call itself takes on the message thread.
void engineSeekWhilePlaying(benchmark::State& state)
{
    const auto& log = corpusExtremes().first;
    if (log.file == juce::File())
    {
        state.SkipWithError("no shared VGM folder");
        return;
    }
    PlaybackEngine engine;
    if (engine.loadFile(log.file) != VgmFile::LoadStatus::loaded)
    {
        state.SkipWithError("cannot load the longest log");
        return;
    }

    std::atomic<bool> stop{false}, measuring{false};
    std::atomic<int64_t> longestNs{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(256), right(256);
            float ym[6], sn[4];
            while (!stop.load())
            {
                const auto start = std::chrono::steady_clock::now();
                engine.render(256, left.data(), right.data(), ym, sn, nullptr);
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                if (measuring.load())
                    longestNs.store(std::max<int64_t>(longestNs.load(), ns));
                // A real device waits for the next buffer (5.3 ms); half of it leaves the core free.
                std::this_thread::sleep_for(std::chrono::microseconds(2500));
            }
        });

    double seekSeconds = 0.0;
    int64_t seeks = 0;
    for (auto _ : state)
    {
        measuring = true;
        const auto start = std::chrono::steady_clock::now();
        engine.seek(log.seconds - 0.5);
        seekSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a few callbacks after the swap
        measuring = false;
        engine.seek(0.0);
        ++seeks;
    }
    stop = true;
    audio.join();

    state.counters["longestCallbackMs"] = double(longestNs.load()) / 1e6;
    state.counters["seekCallMs"] = seeks > 0 ? seekSeconds / double(seeks) * 1e3 : 0.0;
    state.counters["skippedBlocks"] = double(engine.getSkippedBlocks());
    state.counters["logSeconds"] = log.seconds;
    state.counters["events"] = double(log.events);
    state.SetLabel(log.file.getFileName().toStdString());
}
BENCHMARK(engineSeekWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Peak resident memory of loading the largest real log (read, inflate, compile), and the
// compiled size against the log's command bytes.
void engineLoadMemory(benchmark::State& state)
{
    const auto& file = corpusExtremes().second;
    if (file == juce::File())
    {
        state.SkipWithError("no shared VGM folder");
        return;
    }
    long peakKb = 0;
    size_t commandBytes = 0;
    for (auto _ : state)
    {
        PlaybackEngine engine;
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak (VmHWM) from now
        const long before = statusKb("VmRSS");
        if (engine.loadFile(file) != VgmFile::LoadStatus::loaded)
        {
            state.SkipWithError("cannot load the largest log");
            return;
        }
        commandBytes = engine.getPlayer()->file->getCommands().size();
        peakKb = std::max(peakKb, statusKb("VmHWM") - before);
    }
    const double compiled = double(commandBytes + sizeof(VgmPlayer));
    state.counters["peakLoadMB"] = double(peakKb) / 1024.0;
    state.counters["fileMB"] = double(file.getSize()) / 1e6;
    state.counters["commandMB"] = double(commandBytes) / 1e6;
    state.counters["compiledPerCommandByte"] = commandBytes > 0 ? compiled / double(commandBytes) : 0.0;
    state.SetLabel(file.getFileName().toStdString());
}
BENCHMARK(engineLoadMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
