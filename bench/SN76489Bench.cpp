// SN76489 model speed: chip samples per second rendered in 64-sample runs between writes (the
// export's runs between PSG writes are about that long), for the loads the real logs put on it:
// "Turquoise Hill" (three tones and a white noise at rate 0, all heard) and "sonic2Emerald" (two
// tones and the noise at its fastest, rate 3 with a tone 3 period of 0, heard or at volume 15).

#include "chips/SN76489Chip.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int runSamples = 64;
constexpr double chipRate = 53267.0; // the engine's internal rate for a 7.67 MHz YM2612
constexpr uint32_t psgClock = 3579545;

void setTone(SN76489Chip& chip, int channel, int period, int attenuation)
{
    chip.writeData(uint8_t(0x80 | (channel << 5) | (period & 0x0F)));
    chip.writeData(uint8_t((period >> 4) & 0x3F));
    chip.writeData(uint8_t(0x90 | (channel << 5) | attenuation));
}

/** Argument: 0 tones and rate-0 noise, 1 fastest noise heard, 2 fastest noise at volume 15. */
void SN76489RenderStereo(benchmark::State& state)
{
    const int load = int(state.range(0));
    SN76489Chip chip(chipRate, psgClock);
    if (load == 0)
    {
        setTone(chip, 0, 130, 2);
        setTone(chip, 1, 201, 3);
        setTone(chip, 2, 262, 5);
        chip.writeData(0xE4); // white, rate 0
        chip.writeData(0xF3);
    }
    else
    {
        setTone(chip, 0, 71, 10);
        setTone(chip, 1, 169, 11);
        setTone(chip, 2, 0, 15);
        chip.writeData(0xE7); // white, rate 3
        chip.writeData(load == 1 ? 0xF4 : 0xFF);
    }
    std::vector<float> left(runSamples), right(runSamples);
    for (auto _ : state)
    {
        // A write between runs, as the logs make them: tone 1's attenuation again, unchanged.
        chip.writeData(uint8_t(0xB0 | (load == 0 ? 3 : 11)));
        chip.renderStereo(left.data(), right.data(), nullptr, runSamples);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * runSamples);
}
BENCHMARK(SN76489RenderStereo)->Arg(0)->Arg(1)->Arg(2);
} // namespace
