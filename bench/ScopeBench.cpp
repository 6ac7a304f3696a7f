// What the ten channel scopes cost: the audio thread's pushes for every chip sample into the
// mixer's lock-free scope rings, and the message thread's drain and paint on each display tick.

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"
#include "ui/Mixer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Components need JUCE's GUI side (no display is opened).
juce::ScopedJuceInitialiser_GUI& juceGui()
{
    static juce::ScopedJuceInitialiser_GUI instance;
    return instance;
}

// The message thread's side: empties every ring, outside the timed region.
void drainScopes(Mixer& mixer)
{
    for (int j = 0; j < Mixer::numChannels; ++j)
        mixer.getStrip(j).getScope().drainPendingSamples();
}

// The pushes alone, per chip sample (ten values), a 480-frame block's worth at a time as the
// engine hands them over.
void scopePushPerChipSample(benchmark::State& state)
{
    juceGui();
    PlaybackEngine engine;
    Mixer mixer(engine);
    constexpr int chipSamplesPerBlock = 533; // one 480-frame block at 48 kHz
    std::vector<float> sixes(6 * chipSamplesPerBlock), fours(4 * chipSamplesPerBlock);
    for (size_t i = 0; i < sixes.size(); ++i)
        sixes[i] = float(i % 13) * 0.1f - 0.6f;
    for (size_t i = 0; i < fours.size(); ++i)
        fours[i] = float(i % 7) * 0.1f - 0.3f;
    int64_t samples = 0;
    for (auto _ : state)
    {
        mixer.pushYmSamples(sixes.data(), chipSamplesPerBlock);
        mixer.pushSnSamples(fours.data(), chipSamplesPerBlock);
        samples += chipSamplesPerBlock;
        state.PauseTiming();
        drainScopes(mixer);
        state.ResumeTiming();
    }
    state.counters["nsPerChipSample"] =
        benchmark::Counter(double(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // CPU seconds spent per second of audio (53,266 chip samples): the audio thread's share of a core.
    state.counters["cpuPerAudioSecond"] =
        benchmark::Counter(double(samples) / 53266.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(scopePushPerChipSample)->Unit(benchmark::kMicrosecond);

// The audio thread's work for one 480-frame device block (10 ms at 48 kHz) of a real log, with and
// without the scopes: the engine's render (chips, filter, resampler) and the scope feed. Without
// the shared folder: a synthetic held FM note. The rings are drained every 32 blocks (they hold
// 16384 samples; a block brings about 533), outside the timing, as the display tick would.
// perBlock × 100 is the audio thread's share of a core in percent.
void renderBlockWithScopes(benchmark::State& state)
{
    juceGui();
    testing_support::TempFolder tmp;
    PlaybackEngine engine;
    Mixer mixer(engine);
    // clang-format off
    static const char* const TUNES[] = { "01 - Shinobi.vgz",       // FM, PSG and DAC: a game's
                                         "titan_overdrive2.vgz" }; // the longest log: streams, LFO, SSG-EG
    // clang-format on
    auto file = testing_support::sharedVgmFolder().getChildFile(TUNES[state.range(1)]);
    if (!file.existsAsFile())
    {
        testing_support::VgmWriter w;
        w.ym(0, 0x28, 0xF0).ym(0, 0x40, 0x00).ym(0, 0xB4, 0xC0).wait(44100 * 60).end();
        file = w.writeTo(tmp.file("held.vgm"));
    }
    if (engine.loadFile(file) != VgmFile::LoadStatus::loaded)
        return state.SkipWithError("no tune");
    engine.setDeviceRate(48000);
    const bool withScopes = state.range(0) != 0;
    std::vector<float> left(480), right(480);
    float ym[6], sn[4];
    int64_t blocks = 0;
    for (auto _ : state)
    {
        engine.render(480, left.data(), right.data(), ym, sn, withScopes ? &mixer : nullptr);
        if (++blocks % 32 == 0 && withScopes)
        {
            state.PauseTiming();
            drainScopes(mixer);
            state.ResumeTiming();
        }
    }
    state.SetLabel(file.getFileName().toStdString());
    state.counters["perBlock"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Arguments: scopes off (0) or on (1); the tune (TUNES).
BENCHMARK(renderBlockWithScopes)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// The message thread's side of one display tick (40 ms of playback, every channel moving): the
// ten scopes take their samples and paint. Argument: the panel's scale (1 or 2).
// cpuPerAudioSecond is the message thread's share of a core for the scopes while a tune plays.
// The channels' signals are made before the timing: only the scopes' own work is timed.
void scopeTickOnMessageThread(benchmark::State& state)
{
    juceGui();
    const float scale = float(state.range(0));
    PlaybackEngine engine;
    Mixer mixer(engine);
    mixer.setSize(431, 105);
    auto& firstScope = mixer.getStrip(0).getScope();
    juce::Image image(juce::Image::RGB, juce::roundToInt(float(firstScope.getWidth()) * scale),
                      juce::roundToInt(float(firstScope.getHeight()) * scale), true);
    constexpr int chipSamplesPerTick = 2131; // 40 ms at 53,267 chip samples a second
    constexpr int ticksMade = 8;             // different pictures, taken in turn
    std::vector<float> sixes(6 * chipSamplesPerTick * ticksMade), fours(4 * chipSamplesPerTick * ticksMade);
    for (int i = 0; i < chipSamplesPerTick * ticksMade; ++i)
    {
        const double phase = i;
        for (int c = 0; c < 6; ++c)
            sixes[size_t(6 * i + c)] = float(0.6 * std::sin(phase * (0.013 + 0.004 * c)));
        for (int c = 0; c < 4; ++c)
            fours[size_t(4 * i + c)] = std::fmod(phase * (0.002 + 0.001 * c), 1.0) < 0.5 ? 0.3f : -0.3f;
    }
    int64_t ticks = 0;
    for (auto _ : state)
    {
        const int first = int(ticks % ticksMade) * chipSamplesPerTick;
        mixer.pushYmSamples(sixes.data() + 6 * first, chipSamplesPerTick);
        mixer.pushSnSamples(fours.data() + 4 * first, chipSamplesPerTick);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        for (int j = 0; j < Mixer::numChannels; ++j)
        {
            auto& scope = mixer.getStrip(j).getScope();
            scope.drainPendingSamples();
            scope.paintEntireComponent(g, true);
        }
        ++ticks;
    }
    state.counters["cpuPerAudioSecond"] =
        benchmark::Counter(double(ticks) * 0.040, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(scopeTickOnMessageThread)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace
