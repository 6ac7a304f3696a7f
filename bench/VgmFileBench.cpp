// Loading and parsing a large log, plain and gzip-compressed.

#include "engine/VgmFile.h"
#include "support/VgmWriter.h"

#include <benchmark/benchmark.h>

namespace
{
// About 10 MB of typical FM traffic: register writes, PSG bytes, short waits and DAC bytes.
const testing_support::VgmWriter& largeLog()
{
    // Built once on the first call and shared by all three benchmarks below, so writing the
    // million-round log never falls inside a timed region.
    static const testing_support::VgmWriter writer = []
    {
        testing_support::VgmWriter w;
        w.dataBlock(0, std::vector<uint8_t>(200000, 0x80));
        // 10 bytes per round: about 1.1 million rounds make 10 MB, some 20 minutes of music.
        for (uint32_t n = 0; n < 1100000; ++n)
        {
            // The low bit of n alternates the first argument between 0 and 1, and the register
            // runs from 0x30 to 0xAF; for example, n = 5 gives 1, 0x35 and the value 5.
            w.ym(n & 1, uint8_t(0x30 + (n % 0x80)), uint8_t(n));
            w.psg(uint8_t(0x80 | (n & 0x7F)));
            // The byte's low four bits and the sample count added both equal n % 16; for example,
            // n = 21 gives the byte 0x85 and 5 samples.
            w.bytes({uint8_t(0x80 | (n % 16))}).addSamples(n % 16);
            // Waits run from 1 to 40 and are never zero.
            w.wait(1 + n % 40);
        }
        w.end().gd3({u"Benchmark", u"", u"Game"});
        return w;
    }();
    return writer;
}

void loadPlain(benchmark::State& state)
{
    // The byte image is built once, outside the loop, so each iteration times only the VgmFile
    // construction over memory.
    const auto image = largeLog().build();
    for (auto _ : state)
    {
        VgmFile f(juce::File("/tmp/bench.vgm"), image.data(), image.size());
        benchmark::DoNotOptimize(f.getCommands().data());
    }
    // Throughput counts the image's bytes for every iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    state.counters["fileMB"] = double(image.size()) / 1e6;
}
BENCHMARK(loadPlain)->Unit(benchmark::kMillisecond);

void loadGzip(benchmark::State& state)
{
    const auto packed = largeLog().buildGzip();
    for (auto _ : state)
    {
        VgmFile f(juce::File("/tmp/bench.vgz"), packed.getData(), packed.getSize());
        benchmark::DoNotOptimize(f.getCommands().data());
    }
    state.counters["fileMB"] = double(packed.getSize()) / 1e6;
}
BENCHMARK(loadGzip)->Unit(benchmark::kMillisecond);

void loadFromDisk(benchmark::State& state)
{
    testing_support::TempFolder tmp;
    // Written once to a temporary file, so each iteration times reading from disk as well as
    // parsing.
    const auto file = largeLog().writeTo(tmp.file("bench.vgz"), true);
    for (auto _ : state)
    {
        auto r = VgmFile::load(file);
        benchmark::DoNotOptimize(r.file.get());
    }
}
BENCHMARK(loadFromDisk)->Unit(benchmark::kMillisecond);
} // namespace
