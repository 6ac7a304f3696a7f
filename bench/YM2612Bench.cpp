// YM2612 model speed: chip samples per second from both render forms, with all six channels keyed
// (mixed algorithms, feedback, LFO vibrato and tremolo, one channel in SSG-EG, the third channel in
// special mode). "xRealTime" is the multiple of real time at 53,300 chip samples per second.

#include "chips/YM2612TestHelpers.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSamples = 1024;
constexpr double realTimeSamplesPerSecond = 53300.0;

/** Re-keys two channels per block so attacks and releases are part of the load. */
void rekey(YM2612Chip& chip, int block)
{
    const int c = block % 6;
    ym_test::key(chip, c, 0b0000);
    ym_test::key(chip, (c + 3) % 6, 0b1111);
    ym_test::key(chip, c, 0b1111);
}

void setRates(benchmark::State& state)
{
    const double samples = double(state.iterations()) * blockSamples;
    state.SetItemsProcessed(int64_t(samples));
    state.counters["xRealTime"] = benchmark::Counter(samples / realTimeSamplesPerSecond, benchmark::Counter::kIsRate);
}

void YM2612RenderStereo(benchmark::State& state)
{
    YM2612Chip chip;
    ym_test::setUpBusyChip(chip);
    float left = 0.0f, right = 0.0f, scope[6]{};
    int block = 0;
    for (auto _ : state)
    {
        rekey(chip, block++);
        for (int i = 0; i < blockSamples; ++i)
        {
            chip.renderStereo(left, right, scope);
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
        }
    }
    setRates(state);
}
BENCHMARK(YM2612RenderStereo);

void YM2612RenderChannels(benchmark::State& state)
{
    YM2612Chip chip;
    ym_test::setUpBusyChip(chip);
    float left[6]{}, right[6]{};
    int block = 0;
    for (auto _ : state)
    {
        rekey(chip, block++);
        for (int i = 0; i < blockSamples; ++i)
        {
            chip.renderChannels(left, right);
            benchmark::ClobberMemory();
        }
    }
    setRates(state);
}
BENCHMARK(YM2612RenderChannels);
} // namespace
