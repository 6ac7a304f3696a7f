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

// The pushes alone, per chip sample (ten values).
void scopePushPerChipSample(benchmark::State& state)
{
    juceGui();
    PlaybackEngine engine;
    Mixer mixer(engine);
    float six[6] = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f};
    float four[4] = {0.7f, -0.8f, 0.9f, -1.0f};
    constexpr int chipSamplesPerBlock = 533; // one 480-frame block at 48 kHz
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < chipSamplesPerBlock; ++i)
        {
            six[i % 6] += 1e-6f;
            mixer.pushYmSamples(six);
            mixer.pushSnSamples(four);
        }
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

// A 480-frame audio block of a real log (or a synthetic FM tune), with and without the scopes.
void renderBlockWithScopes(benchmark::State& state)
{
    juceGui();
    testing_support::TempFolder tmp;
    PlaybackEngine engine;
    Mixer mixer(engine);
    auto file = testing_support::sharedVgmFolder().getChildFile("01 - Shinobi.vgz");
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
        ++blocks;
        if (withScopes)
        {
            state.PauseTiming();
            drainScopes(mixer);
            state.ResumeTiming();
        }
    }
    state.counters["perBlock"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Argument: scopes off (0) or on (1).
BENCHMARK(renderBlockWithScopes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The message thread's side of one display tick (40 ms of playback, every channel moving): the
// ten scopes take their samples and paint. Argument: the panel's scale (1 or 2).
// cpuPerAudioSecond is the message thread's share of a core for the scopes while a tune plays.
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
    float six[6], four[4];
    double phase = 0.0;
    int64_t ticks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < chipSamplesPerTick; ++i, phase += 1.0)
        {
            for (int c = 0; c < 6; ++c)
                six[c] = float(0.6 * std::sin(phase * (0.013 + 0.004 * c)));
            for (int c = 0; c < 4; ++c)
                four[c] = std::fmod(phase * (0.002 + 0.001 * c), 1.0) < 0.5 ? 0.3f : -0.3f;
            mixer.pushYmSamples(six);
            mixer.pushSnSamples(four);
        }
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
