// The export renderer with its private engine: file names, lengths, the fade, multi-track, cancel, failures.

#include "export/Renderer.h"

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double LOG_RATE_RATIO = 43870.0 / 44100.0; // log seconds per real second with the default --vgm-rate

/** Log samples of a tune made by writeSquareTune: its intro and its body (the loop, if it loops). */
struct SquareTune
{
    juce::File file;
    uint32_t introSamples = 0, bodySamples = 0;
};

/**
    A steady 1 kHz square wave from the DAC (toggled every 22 log samples), the PSG silent: its
    level only changes with the gain applied to the mix, which is what the export's fade is.
*/
SquareTune writeSquareTune(const juce::File& file, double introSeconds, double bodySeconds, bool looping)
{
    const int introHalves = int(introSeconds * 44100.0 / 22.0), bodyHalves = int(bodySeconds * 44100.0 / 22.0);
    std::vector<uint8_t> samples(size_t(juce::jmax(introHalves, bodyHalves)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 == 0 ? 0xE0 : 0x20;

    testing_support::VgmWriter vgm;
    vgm.dataBlock(0, samples);
    vgm.psg(0x9F).psg(0xBF).psg(0xDF).psg(0xFF); // all four PSG channels at full attenuation
    vgm.ym(0, 0x2B, 0x80);                       // DAC on
    const auto square = [&](int halves)
    {
        vgm.bytes({0xE0, 0, 0, 0, 0}); // from the first sample of the block
        for (int half = 0; half < halves; ++half)
            vgm.bytes({0x80}).wait(22); // next DAC sample, then half a period
    };
    SquareTune tune;
    square(introHalves);
    tune.introSamples = vgm.samplesSoFar();
    if (looping)
        vgm.loopHere();
    square(bodyHalves);
    tune.bodySamples = vgm.samplesSoFar() - tune.introSamples;
    tune.file = vgm.end().writeTo(file);
    return tune;
}

struct Export
{
    juce::StringArray messages;
    juce::String last;
};

/** Runs an export on the renderer's thread and waits for it. */
Export runExport(Renderer& renderer)
{
    Export result;
    renderer.onMessage = [&](const juce::String& m) { result.messages.add(m); };
    renderer.startThread();
    while (renderer.isThreadRunning())
        juce::Thread::sleep(5);
    result.last = result.messages[result.messages.size() - 1];
    return result;
}

juce::AudioBuffer<float> readAll(const juce::File& file, double expectedRate = 48000.0)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(file));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    EXPECT_EQ(reader->sampleRate, expectedRate);
    EXPECT_EQ(reader->numChannels, 2u);
    juce::AudioBuffer<float> buffer(2, int(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** RMS of the left channel over 960 frames (about 20 periods of the square) centred on a frame. */
float levelAt(const juce::AudioBuffer<float>& buffer, int centre)
{
    return buffer.getRMSLevel(0, centre - 480, 960);
}

class RendererTest : public testing::Test
{
protected:
    void prepare(const juce::File& tune)
    {
        ASSERT_EQ(renderer.prepare(tune, TuningOptions{}), VgmFile::LoadStatus::loaded);
        renderer.setDestination(temp.folder.getFullPathName());
    }

    testing_support::TempFolder temp;
    Renderer renderer;
};
} // namespace

TEST(RendererNames, StereoAndMultiTrackFileNames)
{
    const juce::File tune("/music/in/a.b.vgz");
    EXPECT_EQ(Renderer::getOutputFiles("/music/out", tune, 0, false),
              juce::Array<juce::File>{juce::File("/music/out/a.b.wav")});
    EXPECT_EQ(Renderer::getOutputFiles("/music/out", juce::File("/x/Stage 1.vgm"), 1, false),
              juce::Array<juce::File>{juce::File("/music/out/Stage 1.aiff")});

    const auto multi = Renderer::getOutputFiles("/music/out", juce::File("/x/Stage 1.vgz"), 2, true);
    const char* names[] = {"YM1", "YM2", "YM3", "YM4", "YM5", "YM6", "SN1", "SN2", "SN3", "SN4"};
    ASSERT_EQ(multi.size(), 10);
    for (int p = 0; p < 10; ++p)
        EXPECT_EQ(multi[p], juce::File(juce::String("/music/out/Stage 1 - ") + names[p] + ".flac"));
}

TEST_F(RendererTest, NonLoopingTuneEndsWithItsLastEventWithoutFade)
{
    const auto tune = writeSquareTune(temp.file("plain.vgm"), 0.25, 1.0, false);
    prepare(tune.file);
    const auto result = runExport(renderer);
    EXPECT_EQ(result.last, "exportDone");
    EXPECT_EQ(result.messages[0], "progress:0.000000");

    const auto audio = readAll(temp.file("plain.wav"));
    // The log ends after 1.25 s of log time; the batch that reaches the end is written whole.
    const double endFrame = (tune.introSamples + tune.bodySamples) / 44100.0 / LOG_RATE_RATIO * 48000.0;
    EXPECT_EQ(audio.getNumSamples() % 64, 0);
    EXPECT_NEAR(audio.getNumSamples(), endFrame, 64.0 + 2.0);

    const float level = levelAt(audio, 24000);
    EXPECT_GT(level, 0.05f);
    // No fade: the level holds right up to the end (the last frames hold the resampler's delay).
    EXPECT_NEAR(levelAt(audio, audio.getNumSamples() - 128 - 480), level, level * 0.02f);
}

TEST_F(RendererTest, LoopingTunePlaysIntroTwoLoopsThenALinearOneSecondFade)
{
    const auto tune = writeSquareTune(temp.file("loop.vgm"), 0.5, 1.0, true);
    prepare(tune.file);
    const auto result = runExport(renderer);
    EXPECT_EQ(result.last, "exportDone");

    const auto audio = readAll(temp.file("loop.wav"));
    // The fade starts when the loop has been played twice: 0.5 + 2 x 1.0 s of log time.
    const double fadeStart = (tune.introSamples + 2.0 * tune.bodySamples) / 44100.0 / LOG_RATE_RATIO * 48000.0;
    const double fadeEnd = fadeStart + 48000.0;
    EXPECT_NEAR(audio.getNumSamples(), fadeEnd, 64.0 + 2.0);

    const float level = levelAt(audio, 24000);
    ASSERT_GT(level, 0.05f);
    for (const double seconds : {0.75, 1.5, 2.0})
        EXPECT_NEAR(levelAt(audio, int(seconds / LOG_RATE_RATIO * 48000.0)), level, level * 0.02f)
            << "intro and loops at full level, " << seconds << " s";
    for (int tenth = 1; tenth <= 9; ++tenth)
    {
        const int at = int(fadeStart + tenth * 4800.0);
        EXPECT_NEAR(levelAt(audio, at) / level, 1.0f - tenth / 10.0f, 0.02f) << "at " << tenth << "/10 of the fade";
    }
}

TEST_F(RendererTest, MultiTrackFilesHaveExactlyTheFramesOfTheStereoExport)
{
    const auto tune = writeSquareTune(temp.file("multi.vgm"), 0.2, 0.5, true).file;
    prepare(tune);
    ASSERT_EQ(runExport(renderer).last, "exportDone");
    const int stereoFrames = readAll(temp.file("multi.wav")).getNumSamples();

    Renderer multi;
    ASSERT_EQ(multi.prepare(tune, TuningOptions{}), VgmFile::LoadStatus::loaded);
    multi.setDestination(temp.folder.getFullPathName());
    multi.setMultiTrack(true);
    ASSERT_EQ(runExport(multi).last, "exportDone");
    const auto files = multi.getOutputFiles();
    ASSERT_EQ(files.size(), 10);
    for (int p = 0; p < 10; ++p)
    {
        const auto audio = readAll(files[p]);
        EXPECT_EQ(audio.getNumSamples(), stereoFrames) << files[p].getFileName();
        if (p == 5) // the DAC plays on the sixth FM channel
        {
            EXPECT_GT(levelAt(audio, 9600), 0.05f);
        }
    }
}

TEST_F(RendererTest, CancelLeavesTheEarlierFileAndNothingNew)
{
    prepare(writeSquareTune(temp.file("tune.vgm"), 0.5, 1.0, true).file);
    const auto earlier = temp.file("tune.wav");
    earlier.replaceWithText("an earlier export");

    // The exit flag raised during the first batch (the loop sees it when the batch is written).
    renderer.signalThreadShouldExit();
    juce::StringArray messages;
    renderer.onMessage = [&](const juce::String& m) { messages.add(m); };
    renderer.run();
    EXPECT_EQ(messages, juce::StringArray({"progress:0.000000", "exportCanceled"}));

    // The same on the thread, cancelled from the first progress message.
    renderer.onMessage = [&](const juce::String& m)
    {
        if (m.startsWith("progress"))
            renderer.signalThreadShouldExit();
    };
    renderer.startThread();
    renderer.waitForThreadToExit(-1);

    EXPECT_EQ(earlier.loadFileAsString(), "an earlier export");
    EXPECT_EQ(temp.folder.findChildFiles(juce::File::findFiles, false, "*.wav"), juce::Array<juce::File>{earlier});
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFiles), 2) << "the tune and the earlier export";
}

TEST_F(RendererTest, UnwritableDestinationReportsExportFailed)
{
    renderer.setDestination(temp.folder.getFullPathName());
    EXPECT_EQ(runExport(renderer).last, "exportFailed:no tune loaded");

    prepare(writeSquareTune(temp.file("tune.vgm"), 0.1, 0.1, false).file);
    renderer.setDestination(temp.file("no such folder").getFullPathName());
    const auto result = runExport(renderer);
    EXPECT_EQ(result.messages.size(), 1);
    EXPECT_TRUE(result.last.startsWith("exportFailed:")) << result.last;

    renderer.setDestination(temp.folder.getFullPathName());
    renderer.setFormat(2);
    renderer.setBitDepth(32); // FLAC holds 16 or 24 bits only
    EXPECT_TRUE(runExport(renderer).last.startsWith("exportFailed:"));
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "only the tune";
}

TEST_F(RendererTest, FormatsAndRatesReadBackWithTheExportLength)
{
    const auto tune = writeSquareTune(temp.file("fmt.vgm"), 0.1, 0.3, false);
    const double seconds = (tune.introSamples + tune.bodySamples) / 44100.0 / LOG_RATE_RATIO;
    for (const int format : {1, 2})
    {
        Renderer r;
        ASSERT_EQ(r.prepare(tune.file, TuningOptions{}), VgmFile::LoadStatus::loaded);
        r.setDestination(temp.folder.getFullPathName());
        r.setFormat(format);
        r.setSampleRate(96000);
        r.setBitDepth(24);
        ASSERT_EQ(runExport(r).last, "exportDone");
        const auto audio = readAll(r.getOutputFiles()[0], 96000.0);
        EXPECT_NEAR(audio.getNumSamples(), seconds * 96000.0, 64.0 + 2.0);
    }
}

TEST_F(RendererTest, MessagesReachActionListenersOnTheMessageThread)
{
    struct Listener : juce::ActionListener
    {
        void actionListenerCallback(const juce::String& message) override
        {
            EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
            received.add(message);
            if (message.startsWith("export")) // the end; "loudness:" comes just before "exportDone"
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }
        juce::StringArray received;
    };

    auto* messageManager = juce::MessageManager::getInstance();
    prepare(writeSquareTune(temp.file("heard.vgm"), 0.1, 0.2, false).file);
    Listener listener;
    renderer.addActionListener(&listener);
    renderer.startThread();
    messageManager->runDispatchLoop(); // until the export's last message
    renderer.waitForThreadToExit(-1);
    renderer.removeActionListener(&listener);
    juce::MessageManager::deleteInstance();

    ASSERT_GE(listener.received.size(), 2);
    EXPECT_EQ(listener.received[0], "progress:0.000000");
    EXPECT_TRUE(listener.received[listener.received.size() - 2].startsWith("loudness:"));
    EXPECT_EQ(listener.received[listener.received.size() - 1], "exportDone");
}

TEST_F(RendererTest, SecondExportWithTheSameSettingsGivesTheSameBytes)
{
    const auto tune = writeSquareTune(temp.file("twice.vgm"), 0.3, 0.7, true).file;
    for (const bool multiTrack : {false, true})
    {
        SCOPED_TRACE(multiTrack ? "multi-track" : "stereo");
        renderer.setMultiTrack(multiTrack);
        juce::Array<juce::MemoryBlock> first;
        for (int run = 0; run < 2; ++run)
        {
            // The first run alone on the render thread, the second with the chips on a worker thread.
            renderer.threads = 1 + run;
            prepare(tune);
            ASSERT_EQ(runExport(renderer).last, "exportDone");
            const auto files = renderer.getOutputFiles();
            for (int f = 0; f < files.size(); ++f)
            {
                juce::MemoryBlock bytes;
                ASSERT_TRUE(files[f].loadFileAsData(bytes));
                if (run == 0)
                    first.add(bytes);
                else
                    EXPECT_TRUE(bytes == first[f]) << files[f].getFileName();
            }
        }
    }
    // Without a new prepare, too: the export starts over from the top of the tune.
    renderer.setMultiTrack(false);
    prepare(tune);
    ASSERT_EQ(runExport(renderer).last, "exportDone");
    juce::MemoryBlock once, again;
    ASSERT_TRUE(temp.file("twice.wav").loadFileAsData(once));
    ASSERT_EQ(runExport(renderer).last, "exportDone");
    ASSERT_TRUE(temp.file("twice.wav").loadFileAsData(again));
    EXPECT_TRUE(once == again);
}

TEST_F(RendererTest, ProgressEstimateFollowsTheRealPlayLength)
{
    struct Case
    {
        const char* name;
        double intro, body;
        bool looping;
        double vgmRate;
    };
    const Case cases[] = {
        {"looping with an intro", 1.0, 0.5, true, 43870.0},
        {"looping from the start", 0.0, 1.0, true, 44100.0},
        {"no loop at a slow log rate", 0.5, 1.0, false, 40000.0},
        {"no loop at a fast log rate", 0.5, 1.0, false, 48000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto tune = writeSquareTune(temp.file("progress.vgm"), c.intro, c.body, c.looping).file;
        TuningOptions tuning;
        tuning.vgmRate = c.vgmRate;
        ASSERT_EQ(renderer.prepare(tune, tuning), VgmFile::LoadStatus::loaded);
        renderer.setDestination(temp.folder.getFullPathName());
        renderer.progressIntervalMs = 0.0; // every batch
        const auto result = runExport(renderer);
        ASSERT_EQ(result.last, "exportDone");
        // Before "exportDone" comes the loudness, and before it the last progress.
        const auto lastProgress = result.messages[result.messages.size() - 3];
        ASSERT_TRUE(lastProgress.startsWith("progress:")) << lastProgress;
        const double fraction = lastProgress.fromFirstOccurrenceOf(":", false, false).getDoubleValue();
        EXPECT_GT(fraction, 0.99);
        EXPECT_LE(fraction, 1.001);
    }
}

TEST_F(RendererTest, BatchCountOfAVeryLongExportDoesNotWrap)
{
    // 20 hours looping from the start, exported with 1000 loops: about 6.7e10 batches at 96 kHz.
    testing_support::VgmWriter vgm;
    vgm.loopHere().psg(0x9F).wait(uint32_t(20 * 3600 * 44100.0)).end();
    const auto tune = vgm.writeTo(temp.file("long.vgm"));
    auto& engine = renderer.getEngine();
    ASSERT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    engine.setDeviceRate(96000);
    engine.exportLoops = 1000;
    engine.exportFadeSeconds = 1.0;
    const double seconds = 1000.0 * uint32_t(20 * 3600 * 44100.0) / 44100.0 + 1.0;
    EXPECT_EQ(engine.countExportBatches(), uint64_t(std::ceil(seconds * 96000.0 / 64.0)));
}

TEST_F(RendererTest, AStemThatBreaksItsPlanStartsTheExportAgainWithAConverterPerSide)
{
    // FM channel 1 left only, the others never keyed. Without a ladder threshold a cleared side is 0,
    // so the plan has a silent right side and silent stems; a threshold set once the export runs
    // moves those sides off 0 (to the ladder offset, which the export's end steps).
    testing_support::VgmWriter vgm;
    for (uint8_t slot : {0x00, 0x04, 0x08, 0x0C})
        vgm.ym(0, uint8_t(0x40 + slot), 0x10).ym(0, uint8_t(0x50 + slot), 0x1F).ym(0, uint8_t(0x80 + slot), 0x0F);
    vgm.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0x80).ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69).ym(0, 0x28, 0xF0);
    const auto tune = vgm.wait(44100 / 2).end().writeTo(temp.file("plan.vgm"));
    TuningOptions noThreshold, threshold;
    noThreshold.ladderFXThreshold = 0.0;
    threshold.ladderFXThreshold = 0.05;

    Renderer reference;
    ASSERT_EQ(reference.prepare(tune, threshold), VgmFile::LoadStatus::loaded);
    temp.file("reference").createDirectory();
    reference.setDestination(temp.file("reference").getFullPathName());
    reference.setMultiTrack(true);
    ASSERT_EQ(runExport(reference).last, "exportDone");

    ASSERT_EQ(renderer.prepare(tune, noThreshold), VgmFile::LoadStatus::loaded);
    renderer.setDestination(temp.folder.getFullPathName());
    renderer.setMultiTrack(true);
    renderer.threads = 1;
    juce::StringArray messages;
    renderer.onMessage = [&](const juce::String& m)
    {
        if (m.startsWith("progress"))
            renderer.getEngine().setLadderFXThreshold(threshold.ladderFXThreshold);
        messages.add(m);
    };
    renderer.run();
    EXPECT_EQ(messages[messages.size() - 1], "exportDone");
    EXPECT_FALSE(messages.contains("exportCanceled"));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), juce::String("progress:0.000000")), 2) << "started again";
    const auto files = renderer.getOutputFiles();
    const auto expected = reference.getOutputFiles();
    ASSERT_EQ(files.size(), 10);
    for (int f = 0; f < files.size(); ++f)
    {
        juce::MemoryBlock bytes, wanted;
        ASSERT_TRUE(files[f].loadFileAsData(bytes) && expected[f].loadFileAsData(wanted));
        EXPECT_TRUE(bytes == wanted) << files[f].getFileName();
    }
}
