// The patch bank of a three-minute tune: the decode pass and the voice keys alone, then the whole
// job from the file to the written bank.

#include "engine/VgmPlayer.h"
#include "patch/PatchBank.h"
#include "patch/PatchBankJob.h"

#include "support/VgmWriter.h"

#include <benchmark/benchmark.h>

namespace
{
/** roadrash.vgm (3:14.6, YM2612 only) when the shared folder is there, else three minutes of notes. */
juce::File bankTune(const juce::File& folder)
{
    if (auto shared = testing_support::sharedVgmFolder(); shared != juce::File())
        if (auto file = shared.getChildFile("roadrash.vgm"); file.existsAsFile())
            return file;

    testing_support::VgmWriter vgm;
    for (int note = 0; note < 180 * 8; ++note)
    {
        const uint8_t ch = uint8_t(note % 6 < 3 ? note % 6 : note % 6 + 1), port = note % 6 < 3 ? 0 : 1;
        const uint8_t at = uint8_t(ch & 3);
        vgm.ym(port, uint8_t(0xB0 + at), uint8_t(note % 8)); // a new algorithm now and then: a few voices
        for (uint8_t slot : {0x30, 0x34, 0x38, 0x3C})
            vgm.ym(port, uint8_t(slot + at), 0x21).ym(port, uint8_t(slot + 0x10 + at), uint8_t(note % 40));
        vgm.ym(0, 0x28, ch).ym(port, uint8_t(0xA4 + at), 0x22).ym(port, uint8_t(0xA0 + at), 0x69);
        vgm.ym(0, 0x28, uint8_t(0xF0 | ch)).wait(5512); // eight notes a second
    }
    return vgm.end().writeTo(folder.getChildFile("bank.vgm"));
}
} // namespace

static void BM_PatchBankOfAThreeMinuteTune(benchmark::State& state)
{
    const testing_support::TempFolder temp;
    const auto tune = bankTune(temp.folder);
    auto loaded = VgmFile::load(tune);
    if (!loaded.ok())
    {
        state.SkipWithError("cannot load the tune");
        return;
    }
    const VgmPlayer player(std::move(loaded.file));
    size_t voices = 0;
    for (auto _ : state)
    {
        PatchBank bank;
        bank.addTune(player, tune.getFileName());
        voices = bank.getVoices().size();
        benchmark::DoNotOptimize(voices);
    }
    state.counters["voices"] = double(voices);
    state.counters["tuneSeconds"] = player.totalLength;
    state.counters["xRealTime"] =
        benchmark::Counter(player.totalLength * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatchBankOfAThreeMinuteTune)->Unit(benchmark::kMillisecond);

// The same tune from its file to a written bank: reading, compiling, the decode pass and the files.
static void BM_PatchBankJobOfAThreeMinuteTune(benchmark::State& state)
{
    const testing_support::TempFolder temp;
    const auto tune = bankTune(temp.folder);
    int voices = 0;
    for (auto _ : state)
    {
        const auto result = PatchBankJob::make(PatchBankJob::tuneSource(tune), temp.folder);
        if (!result.ok())
        {
            state.SkipWithError(result.message.toRawUTF8());
            return;
        }
        voices = result.voices;
    }
    state.counters["voices"] = double(voices);
}
BENCHMARK(BM_PatchBankJobOfAThreeMinuteTune)->Unit(benchmark::kMillisecond);

// The whole job for each log of the shared corpus, when it is there: "BM_PatchBankJob/<file>".
namespace
{
const bool corpusRegistered = []
{
    const auto shared = testing_support::sharedVgmFolder();
    if (shared == juce::File())
        return false;
    auto logs = shared.findChildFiles(juce::File::findFiles, false, "*.vg?");
    logs.sort();
    for (const auto& log : logs)
        benchmark::RegisterBenchmark(("BM_PatchBankJob/" + log.getFileName()).toRawUTF8(),
                                     [log](benchmark::State& state)
                                     {
                                         const testing_support::TempFolder temp;
                                         int voices = 0;
                                         for (auto _ : state)
                                             voices =
                                                 PatchBankJob::make(PatchBankJob::tuneSource(log), temp.folder).voices;
                                         state.counters["voices"] = double(voices);
                                     })
            ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
