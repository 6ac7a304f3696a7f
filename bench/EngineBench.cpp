// The playback engine's real-time render and the load + compile of a large log.

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
// Two minutes of busy FM + PSG + DAC traffic: six FM channels keyed on and off with changing
// pitch, three PSG tones and noise, and DAC bytes from a data block at about 8 kHz.
const testing_support::VgmWriter& busyTune()
{
    static const testing_support::VgmWriter writer = []
    {
        testing_support::VgmWriter w;
        std::vector<uint8_t> pcm(65536);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = uint8_t(128 + 100 * ((i / 50) % 2 ? 1 : -1));
        w.dataBlock(0, pcm);
        w.ym(0, 0x22, 0x08); // LFO on
        for (int port = 0; port < 2; ++port)
            for (int ch = 0; ch < 3; ++ch)
            {
                w.ym(port, uint8_t(0xB0 + ch), uint8_t(ch + 2 * port)); // algorithm, feedback
                w.ym(port, uint8_t(0xB4 + ch), 0xC0);
                for (int op = 0; op < 4; ++op)
                {
                    const uint8_t slot = uint8_t(ch + 4 * op);
                    w.ym(port, uint8_t(0x30 + slot), 0x01);
                    w.ym(port, uint8_t(0x40 + slot), uint8_t(op == 3 ? 0x00 : 0x20));
                    w.ym(port, uint8_t(0x50 + slot), 0x1F);
                    w.ym(port, uint8_t(0x60 + slot), 0x05);
                    w.ym(port, uint8_t(0x70 + slot), 0x02);
                    w.ym(port, uint8_t(0x80 + slot), 0x24);
                }
            }
        w.ym(0, 0x2B, 0x80); // DAC on channel 6
        w.loopHere();
        uint32_t n = 0;
        while (w.samplesSoFar() < 44100u * 120)
        {
            const int ch = int(n % 6);
            const int port = ch / 3;
            const uint8_t keyChannel = uint8_t((ch % 3) | (port << 2));
            w.ym(port, uint8_t(0xA4 + ch % 3), uint8_t(0x20 | (n % 8)));
            w.ym(port, uint8_t(0xA0 + ch % 3), uint8_t(n * 37));
            w.ym(0, 0x28, uint8_t(0xF0 | keyChannel));
            w.psg(uint8_t(0x80 | ((n % 3) << 5) | (n & 0x0F))).psg(uint8_t(n % 64));
            w.psg(uint8_t(0x90 | ((n % 4) << 5) | (n % 8)));
            if (n % 16 == 0)
                w.psg(uint8_t(0xE4 | (n % 4)));
            // 735 samples (one 60 Hz frame) of DAC bytes, one every 5 or 6 log samples.
            for (int k = 0; k < 128; ++k)
                w.bytes({uint8_t(0x85 + (k % 2))}).addSamples(uint32_t(5 + k % 2));
            w.ym(0, 0x28, keyChannel);
            ++n;
        }
        return w.end();
    }();
    return writer;
}

// A real FM + PSG + DAC game log when the shared folder is there, else the busy synthetic tune.
juce::File tuneForBenchmark(testing_support::TempFolder& tmp, bool preferRealLog = true)
{
    const auto shared = testing_support::sharedVgmFolder();
    if (preferRealLog && shared != juce::File() && shared.getChildFile("01 - Shinobi.vgz").existsAsFile())
        return shared.getChildFile("01 - Shinobi.vgz");
    return busyTune().writeTo(tmp.file("busy.vgm"));
}

// Device samples rendered per second of CPU time, as a multiple of real time at 48000 Hz.
void engineRender(benchmark::State& state)
{
    testing_support::TempFolder tmp;
    PlaybackEngine engine;
    engine.setYmClock(7678402);
    engine.setSnClock(3564000);
    engine.setVgmRate(43870);
    engine.setLadderFXThreshold(0.0001);
    if (engine.loadFile(tuneForBenchmark(tmp, state.range(1) != 0)) != VgmFile::LoadStatus::loaded)
    {
        state.SkipWithError("no tune");
        return;
    }
    // Each iteration plays the whole tune (at most two minutes) from the top, so the figure is the
    // average over the tune, not over however far the iterations happen to get.
    const int block = int(state.range(0));
    const int blocksPerPass = int(std::min(120.0, engine.getTotalLength()) * 48000 / block);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float ym[6], sn[4];
    int64_t frames = 0;
    for (auto _ : state)
    {
        engine.rewind();
        for (int i = 0; i < blocksPerPass; ++i)
            engine.render(block, left.data(), right.data(), ym, sn, nullptr);
        benchmark::DoNotOptimize(left.data());
        frames += int64_t(blocksPerPass) * block;
    }
    state.counters["xRealTime"] = benchmark::Counter(double(frames) / 48000.0, benchmark::Counter::kIsRate);
}
// Arguments: device block size, real log (1) or synthetic tune (0).
BENCHMARK(engineRender)->Args({480, 1})->Args({4096, 1})->Args({480, 0})->Unit(benchmark::kMillisecond);

void engineExportStereo(benchmark::State& state)
{
    testing_support::TempFolder tmp;
    PlaybackEngine engine;
    if (engine.loadFile(tuneForBenchmark(tmp)) != VgmFile::LoadStatus::loaded)
    {
        state.SkipWithError("no tune");
        return;
    }
    std::vector<float> left(64), right(64);
    int64_t frames = 0;
    for (auto _ : state)
    {
        engine.renderStereoOffline(64, left.data(), right.data());
        frames += 64;
    }
    state.counters["xRealTime"] = benchmark::Counter(double(frames) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(engineExportStereo)->Unit(benchmark::kMicrosecond);

// Reading, decompressing and compiling a large log (about two minutes of dense traffic).
void engineLoadAndCompile(benchmark::State& state)
{
    testing_support::TempFolder tmp;
    const auto file = busyTune().writeTo(tmp.file("busy.vgz"), true);
    PlaybackEngine engine;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.loadFile(file));
    state.counters["events"] = double(engine.getPlayer()->eventCount);
    state.counters["fileMB"] = double(file.getSize()) / 1e6;
}
BENCHMARK(engineLoadAndCompile)->Unit(benchmark::kMillisecond);
} // namespace
