// Export speed as multiples of real time: stereo, multi-track, several files at once, progress rate.

#include "export/LoudnessMeter.h"
#include "export/Renderer.h"
#include "export/TruePeakScanner.h"

#include "support/VgmWriter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace
{
/** The real logs the figures are quoted for, by benchmark argument. */
constexpr const char* sharedTunes[] = {"05 - Turquoise Hill Zone.vgm", "01 - Shinobi.vgz", "sonic2Emerald.vgm"};

/** A real log when the shared folder is there, else 20 s of FM notes, a DAC level and a PSG tone. */
juce::File benchTune(const juce::File& folder, int sharedTune = 0)
{
    if (auto shared = testing_support::sharedVgmFolder(); shared != juce::File())
        if (auto file = shared.getChildFile(sharedTunes[sharedTune]); file.existsAsFile())
            return file;

    testing_support::VgmWriter vgm;
    for (uint8_t ch = 0; ch < 3; ++ch)
    {
        vgm.ym(0, uint8_t(0xB0 + ch), 0x3A).ym(0, uint8_t(0xB4 + ch), 0xC0);
        for (uint8_t slot : {0x30, 0x34, 0x38, 0x3C})
            vgm.ym(0, uint8_t(slot + ch), 0x21).ym(0, uint8_t(slot + 0x10 + ch), 0x18);
        for (uint8_t slot : {0x50, 0x54, 0x58, 0x5C})
            vgm.ym(0, uint8_t(slot + ch), 0x1F).ym(0, uint8_t(slot + 0x30 + ch), 0x36);
    }
    vgm.psg(0x8E).psg(0x0F).psg(0x94).wait(100).loopHere();
    for (int note = 0; note < 80; ++note)
    {
        const uint8_t ch = uint8_t(note % 3);
        vgm.ym(0, 0x28, ch).ym(0, uint8_t(0xA4 + ch), uint8_t(0x20 + (note % 8))).ym(0, uint8_t(0xA0 + ch), 0x69);
        vgm.ym(0, 0x28, uint8_t(0xF0 | ch)).wait(11025);
    }
    vgm.psg(0x9F).end();
    return vgm.writeTo(folder.getChildFile("bench.vgm"));
}

struct ExportResult
{
    double audioSeconds = 0.0;
    int progressMessages = 0;
};

/** Runs one export on the calling thread, the way the render thread runs it. */
ExportResult exportOnce(const juce::File& tune, const juce::File& folder, bool multiTrack, double intervalMs,
                        int threads, bool tagAndMeasure = true, int format = 0)
{
    Renderer renderer;
    renderer.tagAndMeasure = tagAndMeasure;
    renderer.setFormat(format);
    renderer.prepare(tune, TuningOptions{});
    renderer.setDestination(folder.getFullPathName());
    renderer.setMultiTrack(multiTrack);
    renderer.progressIntervalMs = intervalMs;
    renderer.threads = threads;
    ExportResult result;
    renderer.onMessage = [&](const juce::String& m) { result.progressMessages += m.startsWith("progress") ? 1 : 0; };
    renderer.run();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(renderer.getOutputFiles()[0]));
    if (reader != nullptr)
        result.audioSeconds = double(reader->lengthInSamples) / reader->sampleRate;
    return result;
}

/** Arguments: the export threads (1 or 2), then the shared tune (0 Turquoise Hill, 1 Shinobi). */
void runExportBench(benchmark::State& state, bool multiTrack, double intervalMs)
{
    testing_support::TempFolder temp;
    const int threads = int(state.range(0));
    const auto tune = benchTune(temp.folder, state.range(1) != 0 ? 1 : 0);
    double audio = 0.0;
    int messages = 0;
    for (auto _ : state)
    {
        const auto result = exportOnce(tune, temp.folder, multiTrack, intervalMs, threads);
        audio += result.audioSeconds;
        messages += result.progressMessages;
    }
    // Real time per wall-clock second; the progress rate is what the message thread would receive.
    state.counters["xRealTime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    state.counters["progressPerSecond"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
}
} // namespace

static void exportStereoWav48k16(benchmark::State& state)
{
    runExportBench(state, false, 40.0);
}
BENCHMARK(exportStereoWav48k16)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

static void exportStereoUnthrottledProgress(benchmark::State& state)
{
    runExportBench(state, false, 0.0);
}
BENCHMARK(exportStereoUnthrottledProgress)->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

static void exportMultiTrackWav48k16(benchmark::State& state)
{
    runExportBench(state, true, 40.0);
}
BENCHMARK(exportMultiTrackWav48k16)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

/** Four files rendered with at most `jobs` exports at once, as kelvane-render --jobs does; the second
    argument is the threads of each export (kelvane-render gives one export alone two). */
static void exportFourFilesWithJobs(benchmark::State& state)
{
    testing_support::TempFolder temp;
    const auto tune = benchTune(temp.folder);
    const int jobs = int(state.range(0));
    double audio = 0.0;
    for (auto _ : state)
    {
        int next = 0;
        std::vector<std::unique_ptr<Renderer>> running;
        while (next < 4 || !running.empty())
        {
            while (int(running.size()) < jobs && next < 4)
            {
                auto folder = temp.folder.getChildFile(juce::String(next++));
                folder.createDirectory();
                auto renderer = std::make_unique<Renderer>();
                renderer->threads = int(state.range(1));
                renderer->prepare(tune, TuningOptions{});
                renderer->setDestination(folder.getFullPathName());
                renderer->startThread();
                running.push_back(std::move(renderer));
            }
            for (auto it = running.begin(); it != running.end();)
            {
                if ((*it)->isThreadRunning())
                {
                    ++it;
                    continue;
                }
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatReader> reader(
                    wav.createReaderFor(new juce::FileInputStream((*it)->getOutputFiles()[0]), true));
                if (reader != nullptr)
                    audio += double(reader->lengthInSamples) / reader->sampleRate;
                it = running.erase(it);
            }
            juce::Thread::sleep(2);
        }
    }
    state.counters["xRealTime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}
BENCHMARK(exportFourFilesWithJobs)
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

/**
    What tags and loudness cost: the same export without (first argument 0) and with (1) the EBU R128
    measurement (integrated, range, peak: the true peak of the stereo file, the sample peaks of the
    stems) and the tags; second argument stereo (0) or multi-track (1); third the export's threads
    (the meters run on a thread of their own besides); fourth the tune (0 "05 - Turquoise Hill
    Zone", 1 "01 - Shinobi", 2 "sonic2Emerald"). FLAC. The share is the ratio of the two
    times: the wall-clock time, and the CPU time of the whole process (all its threads), which is
    what a batch that keeps every core busy pays.
*/
static void exportTagsAndLoudness(benchmark::State& state)
{
    testing_support::TempFolder temp;
    const bool tagAndMeasure = state.range(0) != 0;
    const bool multiTrack = state.range(1) != 0;
    const int threads = int(state.range(2));
    const auto tune = benchTune(temp.folder, int(state.range(3)));
    double audio = 0.0;
    for (auto _ : state)
        audio += exportOnce(tune, temp.folder, multiTrack, 40.0, threads, tagAndMeasure, 2).audioSeconds;
    state.counters["xRealTime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}
// A fixed amount of work (three exports), so that the whole process can also be timed from outside
// against the same entry with the other first argument.
BENCHMARK(exportTagsAndLoudness)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

namespace
{
/** CPU seconds of the whole process (all its threads) so far. */
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}
} // namespace

/**
    The share of an export's CPU time that measuring the loudness and tagging take, as a figure of
    its own: each iteration exports the tune without and with them (in turn, the first of the two
    alternating so that a drift of the machine's speed falls on both alike), and the counters are
    medians over the pairs: sharePercent = (with − without) / with × 100 of the process's CPU time,
    and the two times in ms. Arguments: the export's threads (1: as in a batch, the meters on the
    writing thread; 2: on a thread of their own), then the tune (0 "05 - Turquoise Hill Zone", 1
    "01 - Shinobi", 2 "sonic2Emerald"). Stereo FLAC. Under load, quote the share with its spread
    (sharePercentMin and Max over the pairs).
*/
static void exportLoudnessShare(benchmark::State& state)
{
    testing_support::TempFolder temp;
    const int threads = int(state.range(0));
    const auto tune = benchTune(temp.folder, int(state.range(1)));
    std::vector<double> shares, without, with;
    for (auto _ : state)
    {
        double cpu[2] = {};
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool measure = (turn + int(shares.size())) % 2 == 1;
            const double start = processCpuSeconds();
            exportOnce(tune, temp.folder, false, 40.0, threads, measure, 2);
            cpu[measure ? 1 : 0] = processCpuSeconds() - start;
        }
        without.push_back(cpu[0] * 1000.0);
        with.push_back(cpu[1] * 1000.0);
        shares.push_back((cpu[1] - cpu[0]) / cpu[1] * 100.0);
    }
    state.counters["sharePercent"] = median(shares);
    state.counters["sharePercentMin"] = *std::min_element(shares.begin(), shares.end());
    state.counters["sharePercentMax"] = *std::max_element(shares.begin(), shares.end());
    state.counters["withoutCpuMs"] = median(without);
    state.counters["withCpuMs"] = median(with);
}
BENCHMARK(exportLoudnessShare)
    ->ArgsProduct({{1, 2}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(12);

namespace
{
/** Ten seconds of 48 kHz stereo: a tone whose level moves and a little noise, as a render's meter sees it. */
std::vector<float> meterTestFrames()
{
    constexpr double rate = 48000.0;
    std::vector<float> frames(size_t(2 * 10 * rate));
    juce::Random random(1);
    for (size_t i = 0; i < frames.size() / 2; ++i)
    {
        const double t = double(i) / rate;
        const double level = 0.3 + 0.25 * std::sin(2.0 * M_PI * 0.3 * t);
        const double tone = std::sin(2.0 * M_PI * 440.0 * t);
        frames[2 * i] = float(level * tone + 0.02 * (random.nextDouble() - 0.5));
        frames[2 * i + 1] = float(0.7 * level * tone + 0.02 * (random.nextDouble() - 0.5));
    }
    return frames;
}
} // namespace

/**
    The meter's own cost per second of 48 kHz stereo, fed in the export's 1024-frame blocks (one
    iteration is one second of audio, so the time shown is the cost per second). Argument: 0
    libebur128 (integrated and range, its histogram: what the meter ran before), 1 our K-weighting
    and gating with the sample peak (a stem's meter), 2 the same with the true peak (a stereo
    file's meter), 3 the true peak alone, 4 the stereo file's meter fed planes, as a one-thread
    export feeds it.
*/
static void loudnessMeterPerAudioSecond(benchmark::State& state)
{
    const auto frames = meterTestFrames();
    const int which = int(state.range(0));
    const size_t totalFrames = frames.size() / 2;
    std::vector<float> planes[2];
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < totalFrames; ++i)
            planes[c].push_back(frames[2 * i + c]);
    constexpr size_t block = 1024, perIteration = 48000;
    ebur128_state* reference =
        which == 0 ? ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM) : nullptr;
    LoudnessMeter meter(2, 48000.0, which == 2 || which == 4);
    TruePeakScanner scanner(2, 48000.0);
    size_t at = 0;
    for (auto _ : state)
    {
        for (size_t done = 0; done < perIteration;)
        {
            const size_t count = std::min({block, perIteration - done, totalFrames - at});
            const float* data = frames.data() + 2 * at;
            const float* planeData[] = {planes[0].data() + at, planes[1].data() + at};
            if (which == 0)
                ebur128_add_frames_float(reference, data, count);
            else if (which == 3)
                scanner.addInterleaved(data, int(count));
            else if (which == 4)
                meter.addPlanes(planeData, int(count));
            else
                meter.addInterleaved(data, int(count));
            done += count;
            at = (at + count) % totalFrames;
        }
    }
    benchmark::DoNotOptimize(meter.getResult());
    if (reference != nullptr)
        ebur128_destroy(&reference);
}
BENCHMARK(loudnessMeterPerAudioSecond)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
