// YM2612 model speed: chip samples per second from both render forms, one sample a call and in runs
// between register writes (the argument: samples a run; a log writes every few dozen), with all six channels keyed
// (mixed algorithms, feedback, LFO vibrato and tremolo, one channel in SSG-EG, the third channel in
// special mode). "xRealTime" is the multiple of real time at 53,300 chip samples per second.

#include "chips/YM2612TestHelpers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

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

/** The DAC bytes of a run: a ramp, as a log streaming a sample would give. */
const int* dacRamp()
{
    static const auto ramp = []
    {
        std::array<int, blockSamples> bytes{};
        for (int i = 0; i < blockSamples; ++i)
            bytes[size_t(i)] = (i * 3) & 0xFF;
        return bytes;
    }();
    return ramp.data();
}

/** The chip rendered in runs of state.range(0) samples: renderRun(first, count) for each run of a block. */
template <typename RenderRun> void renderInRuns(benchmark::State& state, YM2612Chip& chip, RenderRun&& renderRun)
{
    const int runSamples = int(state.range(0));
    int block = 0;
    for (auto _ : state)
    {
        rekey(chip, block++);
        for (int i = 0; i < blockSamples; i += runSamples)
            renderRun(i, std::min(runSamples, blockSamples - i));
        benchmark::ClobberMemory();
    }
    setRates(state);
}

void YM2612RenderStereoRun(benchmark::State& state)
{
    YM2612Chip chip;
    ym_test::setUpBusyChip(chip);
    std::vector<float> left(blockSamples), right(blockSamples);
    renderInRuns(state, chip,
                 [&](int first, int count)
                 { chip.renderStereo(left.data() + first, right.data() + first, nullptr, dacRamp() + first, count); });
}
BENCHMARK(YM2612RenderStereoRun)->Arg(16)->Arg(blockSamples);

void YM2612RenderChannelsRun(benchmark::State& state)
{
    YM2612Chip chip;
    ym_test::setUpBusyChip(chip);
    writeYM2612Register(chip, 0, 0x2B, 0x80); // the DAC on: the sixth plane plays it
    std::vector<float> left(6 * blockSamples), right(6 * blockSamples);
    renderInRuns(
        state, chip,
        [&](int first, int count)
        { chip.renderChannels(left.data() + first, right.data() + first, blockSamples, dacRamp() + first, count); });
}
BENCHMARK(YM2612RenderChannelsRun)->Arg(16)->Arg(blockSamples);
} // namespace
