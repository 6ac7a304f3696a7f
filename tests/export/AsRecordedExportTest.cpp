// Exports in "as recorded" timing: the log rate 44100, the loop rule, and nothing changed when off.

#include "export/Renderer.h"

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
/** A PSG tone of `seconds` log time; looping from the top when `loopField7C` is given (0x7C-0x7F). */
juce::File writeTone(const juce::File& file, double seconds, std::optional<uint32_t> loopField7C = std::nullopt)
{
    VgmWriter w;
    w.version(0x171).headerSize(0x80);
    if (loopField7C)
        w.field(0x7C, *loopField7C).loopHere();
    return w.psg(0x80 | 5).psg(0x01).psg(0x90).wait(uint32_t(seconds * 44100.0)).end().writeTo(file);
}

/** Exports `tune` to a 48 kHz stereo WAV in `folder`; returns its bytes. */
juce::MemoryBlock exportBytes(const juce::File& tune, const TuningOptions& tuning, const juce::File& folder,
                              int64_t* frames = nullptr)
{
    Renderer renderer;
    renderer.threads = 1;
    EXPECT_EQ(renderer.prepare(tune, tuning), VgmFile::LoadStatus::loaded);
    renderer.setDestination(folder.getFullPathName());
    juce::String last;
    renderer.onMessage = [&](const juce::String& m) { last = m; };
    renderer.startThread();
    while (renderer.isThreadRunning())
        juce::Thread::sleep(5);
    EXPECT_EQ(last, "exportDone");
    const auto output = renderer.getOutputFiles()[0];
    if (frames != nullptr)
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(output));
        *frames = reader != nullptr ? reader->lengthInSamples : -1;
    }
    juce::MemoryBlock bytes;
    output.loadFileAsData(bytes);
    return bytes;
}
} // namespace

TEST(AsRecordedExport, ATuneLastsItsLogTimeAt44100AndLongerAt43870)
{
    TempFolder temp;
    const auto tune = writeTone(temp.file("tone.vgm"), 2.0);
    TuningOptions fixed, recorded;
    recorded.asRecorded = true;
    int64_t fixedFrames = 0, recordedFrames = 0;
    exportBytes(tune, fixed, temp.folder, &fixedFrames);
    exportBytes(tune, recorded, temp.folder, &recordedFrames);
    // A non-looping export ends with the batch (64 frames) that reaches the end of the log.
    EXPECT_NEAR(double(recordedFrames), 2.0 * 48000.0, 64.0 + 2.0);
    EXPECT_NEAR(double(fixedFrames), 2.0 * 48000.0 * 44100.0 / 43870.0, 64.0 + 2.0);
}

TEST(AsRecordedExport, TheLoopModifierSetsTheLoopPasses)
{
    TempFolder temp;
    // Loop modifier 0x20 (twice the passes asked for), loop base 1: 2 × 2 − 1 = 3 passes of 0.5 s.
    const auto tune = writeTone(temp.file("loop.vgm"), 0.5, (0x20u << 24) | (0x01u << 16));
    TuningOptions recorded;
    recorded.asRecorded = true;
    int64_t frames = 0;
    exportBytes(tune, recorded, temp.folder, &frames);
    EXPECT_NEAR(double(frames), (3 * 0.5 + 1.0) * 48000.0, 64.0 + 2.0) << "three passes, then the 1 s fade";
    exportBytes(tune, TuningOptions{}, temp.folder, &frames);
    EXPECT_NEAR(double(frames), (2 * 0.5 * 44100.0 / 43870.0 + 1.0) * 48000.0, 64.0 + 2.0) << "off: two passes";
}

TEST(AsRecordedExport, OffChangesNothingEvenAfterItWasOn)
{
    TempFolder temp;
    // A PAL header with a volume modifier: every part of "as recorded" would change this export.
    VgmWriter w;
    w.version(0x171).headerSize(0x80).field(0x2C, 7600489).field(0x0C, 3546893).field(0x7C, 0x20);
    w.ym(0, 0x28, 0xF0).psg(0x80 | 5).psg(0x01).psg(0x90).wait(22050).end();
    const auto tune = w.writeTo(temp.file("pal.vgm"));

    const auto untouched = exportBytes(tune, TuningOptions{}, temp.folder);
    Renderer renderer;
    ASSERT_EQ(renderer.prepare(tune, TuningOptions{}), VgmFile::LoadStatus::loaded);
    auto& engine = renderer.getEngine();
    engine.setAsRecorded(true);
    ASSERT_EQ(engine.getYmClock(), 7600489u);
    engine.setAsRecorded(false);
    const auto afterOnAndOff = Renderer::readTuning(engine);
    EXPECT_FALSE(afterOnAndOff.asRecorded);
    EXPECT_EQ(exportBytes(tune, afterOnAndOff, temp.folder), untouched);
}
