// YM2612 model speed: chip samples per second from both render forms, with all six channels keyed
// (mixed algorithms, feedback, LFO vibrato and tremolo, one channel in SSG-EG, the third channel in
// special mode). "xRealTime" is the multiple of real time at 53,300 chip samples per second.

#include "chips/YM2612TestHelpers.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSamples = 1024;
constexpr double realTimeSamplesPerSecond = 53300.0;

void setUpBusyChip(YM2612Chip& chip)
{
    using namespace ym_test;
    writeYM2612Register(chip, 0, 0x22, 0x0B); // LFO on, frequency 3
    static constexpr uint8_t algorithmFeedback[6] = {0x38, 0x1C, 0x07, 0x12, 0x3D, 0x36};
    static constexpr int fnums[6] = {0x269, 0x28F, 0x2B4, 0x220, 0x4D0, 0x300};
    for (int c = 0; c < 6; ++c)
    {
        sineVoice(chip, c, 0b1111, fnums[c], 3 + c % 3);
        writeChannel(chip, c, 0xB0, algorithmFeedback[c]);
        writeChannel(chip, c, 0xB4, uint8_t(0xC0 | (c % 4) << 4 | (c + 1) % 8));
        for (int op = 0; op < 4; ++op)
        {
            writeOperator(chip, c, op, 0x30, uint8_t(((c + op) % 8) << 4 | (1 + op)));
            writeOperator(chip, c, op, 0x40, uint8_t(op == 3 ? 0 : 20 + 4 * op));
            writeOperator(chip, c, op, 0x50, uint8_t(0x40 * (op % 4) | (24 + op)));
            writeOperator(chip, c, op, 0x60, uint8_t((op & 1) << 7 | 6));
            writeOperator(chip, c, op, 0x70, 0x03);
            writeOperator(chip, c, op, 0x80, 0x47);
        }
    }
    for (int op = 0; op < 4; ++op)
        writeOperator(chip, 3, op, 0x90, uint8_t(0x08 | op)); // SSG-EG: repeat, hold, alternate, both
    writeYM2612Register(chip, 0, 0x27, 0x40);
    writeYM2612Register(chip, 0, 0xAD, 0x1A);
    writeYM2612Register(chip, 0, 0xA9, 0x55);
    for (int c = 0; c < 6; ++c)
        key(chip, c, 0b1111);
}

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
    setUpBusyChip(chip);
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
    setUpBusyChip(chip);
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
