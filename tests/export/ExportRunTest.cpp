// The export batch loop and its output files, driven by a synthetic source.

#include "export/ExportRun.h"

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace
{
/** A 441 Hz sine (half scale left, quarter scale right) per plane, finishing after a set number of batches.
    The first half computes the batch into its slot, the second half hands it out. */
class SineSource : public ExportRun::Source
{
public:
    // planes is the number of outputs per batch. batchesToFinish is the batch count at which the
    // source reports finished, and expected is only what countBatches returns for progress, so the
    // two may differ.
    SineSource(int planes, uint32_t batchesToFinish, uint32_t expected)
        : numPlanes(planes), finishAfter(batchesToFinish), expectedBatches(expected)
    {
    }

    uint64_t countBatches() override { return expectedBatches; }
    // Reads the atomic counter, so it can be checked from a thread other than the one rendering.
    bool isFinished() const override { return made >= finishAfter; }
    // Each slot holds numPlanes × frames floats per side, stored slot after slot, and within a
    // slot plane after plane.
    void prepareSlots(int slots, int frames) override
    {
        numFrames = frames;
        slotLeft.assign(size_t(slots * numPlanes * numFrames), 0.0f);
        slotRight.assign(slotLeft.size(), 0.0f);
    }
    bool renderFirstHalf(int slot) override
    {
        // Start of this slot's region; planes follow at numFrames strides.
        float* left = slotLeft.data() + size_t(slot * numPlanes * numFrames);
        float* right = slotRight.data() + size_t(slot * numPlanes * numFrames);
        for (int p = 0; p < numPlanes; ++p)
            for (int i = 0; i < numFrames; ++i)
            {
                // The phase uses the running frame index made × numFrames + i, so the sine stays
                // continuous across batches and slots. At 44100 Hz a 441 Hz sine repeats every 100
                // frames.
                const auto x = float(std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 *
                                              double(made * uint32_t(numFrames) + uint32_t(i)) / 44100.0));
                left[p * numFrames + i] = 0.5f * x;
                right[p * numFrames + i] = 0.25f * x;
            }
        // Counted after filling so the next batch continues the phase. onBatch receives the
        // 1-based number of batches made so far.
        ++made;
        if (onBatch)
            onBatch(made);
        // True on the batch that reaches finishAfter, marking it as the last one.
        return made >= finishAfter;
    }
    // Copies all planes of the slot in one block, so left and right must each have room for
    // numPlanes × numFrames floats.
    void renderSecondHalf(int slot, float* left, float* right) override
    {
        const size_t from = size_t(slot * numPlanes * numFrames);
        std::copy_n(slotLeft.data() + from, numPlanes * numFrames, left);
        std::copy_n(slotRight.data() + from, numPlanes * numFrames, right);
    }

    std::function<void(uint32_t)> onBatch; // called by the first half (the worker thread when pipelined)
    int numPlanes;
    uint32_t finishAfter, expectedBatches;
    // Atomic because the first half may run on a worker while the test or isFinished reads it.
    std::atomic<uint32_t> made{0};

private:
    int numFrames = 0;
    std::vector<float> slotLeft, slotRight;
};

// Collects every message the run sends, in order, for exact comparison.
struct Recorder
{
    ExportRun::Send send()
    {
        return [this](const juce::String& m) { messages.add(m); };
    }
    juce::StringArray messages;
};

juce::Array<juce::File> allFilesIn(const juce::File& folder)
{
    // Lists only the folder's direct files, including hidden ones, so a leftover temporary file
    // would be counted.
    return folder.findChildFiles(juce::File::findFiles, false, "*" /* hidden files too */);
}

// Returns null when no registered basic format can read the file.
std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(manager.createReaderFor(file));
}

// Cancel check that never asks to stop.
const auto never = [] { return false; };
} // namespace

// format is passed to ExportOutputs as its format index, and bits is the sample depth.
struct FormatCase
{
    int format;
    int bits;
};

class ExportFormats : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ExportFormats, FileReadsBackWithRateChannelsLengthAndSamples)
{
    // One plane and 100 batches of 64 frames give 6400 frames. Progress runs from 0/100 to 99/100,
    // so the message before exportDone is 0.99.
    const auto [format, bits] = GetParam();
    testing_support::TempFolder temp;
    const auto target = temp.file(juce::String("tune") + ExportOutputs::getExtension(format));

    ExportOutputs outputs;
    ASSERT_EQ(outputs.open({target}, format, 44100.0, 2, bits), "");
    SineSource source(1, 100, 100);
    Recorder recorder;
    EXPECT_EQ(ExportRun::run(source, outputs, never, recorder.send()), "exportDone");
    EXPECT_EQ(recorder.messages[0], "progress:0.000000");
    EXPECT_EQ(recorder.messages[recorder.messages.size() - 2], "progress:0.990000");

    const auto reader = readerFor(target);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, (unsigned int)bits);
    ASSERT_EQ(reader->lengthInSamples, 100 * 64);

    juce::AudioBuffer<float> buffer(2, 100 * 64);
    ASSERT_TRUE(reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true));
    // Each tolerance is about two steps of the integer scale: 1/16384 at 16 bits, and about 2.1
    // steps of 2^-23 at 24 bits.
    const float tolerance = bits == 16 ? 1.0f / 16384.0f : 1.0f / 4000000.0f;
    for (int i = 0; i < buffer.getNumSamples(); i += 37)
    {
        // The index i can be used directly as the phase because the export starts at batch 0 with
        // no gap.
        const auto x = float(std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
        ASSERT_NEAR(buffer.getSample(0, i), 0.5f * x, tolerance) << i;
        ASSERT_NEAR(buffer.getSample(1, i), 0.25f * x, tolerance) << i;
    }
    EXPECT_EQ(allFilesIn(temp.folder).size(), 1) << "no temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ExportFormats,
                         testing::Values(FormatCase{0, 16}, FormatCase{0, 24}, FormatCase{1, 16}, FormatCase{1, 24},
                                         FormatCase{2, 16}, FormatCase{2, 24}),
                         [](const auto& info) {
                             // Names each case by its extension without the first character,
                             // followed by the bit depth.
                             return std::string(ExportOutputs::getExtension(info.param.format) + 1) +
                                    std::to_string(info.param.bits);
                         });

// Cancel returns true from the start. Only the first progress message and the cancel must be sent,
// the earlier file must survive unchanged, and the second target must never appear. The worker may
// render at most 1 + pipelineSlots batches before it stops.
TEST(ExportRun, CancelDuringTheFirstBatchLeavesTheEarlierFileAndNothingNew)
{
    for (const int threads : {1, 2})
    {
        testing_support::TempFolder temp;
        const auto targets = juce::Array<juce::File>{temp.file("tune - YM1.wav"), temp.file("tune - YM2.wav")};
        targets[0].replaceWithText("an earlier export");

        ExportOutputs outputs;
        ASSERT_EQ(outputs.open(targets, 0, 48000.0, 2, 16), "");
        SineSource source(2, 1000, 1000);
        Recorder recorder;
        EXPECT_EQ(ExportRun::run(
                      source, outputs, [] { return true; }, recorder.send(), 0.0, threads),
                  "exportCanceled");

        EXPECT_EQ(recorder.messages, juce::StringArray({"progress:0.000000", "exportCanceled"}));
        EXPECT_EQ(targets[0].loadFileAsString(), "an earlier export");
        EXPECT_EQ(allFilesIn(temp.folder), juce::Array<juce::File>{targets[0]});
        EXPECT_LE(source.made.load(), uint32_t(1 + ExportRun::pipelineSlots)) << "the worker stops with the export";
    }
}

TEST(ExportRun, PipelinedExportWritesTheSameFilesAndMessages)
{
    // 301 batches: not a whole number of write groups, and more than the ring of slots.
    testing_support::TempFolder temp;
    // Indexed by thread count minus one, then by output.
    juce::MemoryBlock files[2][2];
    juce::StringArray messages[2];
    for (const int threads : {1, 2})
    {
        const auto targets = juce::Array<juce::File>{temp.file("a" + juce::String(threads) + ".wav"),
                                                     temp.file("b" + juce::String(threads) + ".wav")};
        ExportOutputs outputs;
        ASSERT_EQ(outputs.open(targets, 0, 44100.0, 2, 24), "");
        // The source finishes at 301 batches but reports 400 as expected, so progress never
        // reaches 1.
        SineSource source(2, 301, 400);
        Recorder recorder;
        EXPECT_EQ(ExportRun::run(source, outputs, never, recorder.send(), 0.0, threads), "exportDone");
        EXPECT_EQ(source.made.load(), 301u) << "no batch rendered past the end";
        messages[threads - 1] = recorder.messages;
        for (int t = 0; t < 2; ++t)
            ASSERT_TRUE(targets[t].loadFileAsData(files[threads - 1][t]));
    }
    EXPECT_EQ(messages[0], messages[1]);
    // At a zero interval each of the 301 batches sends a progress message, plus the final
    // exportDone.
    EXPECT_EQ(messages[1].size(), 301 + 1);
    for (int t = 0; t < 2; ++t)
    {
        // The data alone is 301 × 64 frames × 2 channels × 3 bytes, so a larger file holds all the
        // audio plus a header.
        EXPECT_GT(files[0][t].getSize(), size_t(301 * 64 * 2 * 3));
        EXPECT_TRUE(files[0][t] == files[1][t]) << "file " << t;
    }
}

TEST(ExportRun, DoneReplacesTheEarlierFile)
{
    testing_support::TempFolder temp;
    const auto target = temp.file("tune.wav");
    target.replaceWithText("an earlier export");
    ExportOutputs outputs;
    ASSERT_EQ(outputs.open({target}, 0, 48000.0, 2, 16), "");
    SineSource source(1, 3, 3);
    Recorder recorder;
    EXPECT_EQ(ExportRun::run(source, outputs, never, recorder.send()), "exportDone");
    ASSERT_NE(readerFor(target), nullptr);
    // Three batches of 64 frames.
    EXPECT_EQ(readerFor(target)->lengthInSamples, 3 * 64);
    EXPECT_EQ(allFilesIn(temp.folder).size(), 1);
}

TEST(ExportRun, ZeroExpectedBatchesReportsFullProgress)
{
    testing_support::TempFolder temp;
    ExportOutputs outputs;
    ASSERT_EQ(outputs.open({temp.file("empty.wav")}, 0, 48000.0, 2, 16), "");
    // With 0 expected batches, progress is reported as 1.0; one batch is still rendered.
    SineSource source(1, 1, 0);
    Recorder recorder;
    ExportRun::run(source, outputs, never, recorder.send());
    EXPECT_EQ(recorder.messages, juce::StringArray({"progress:1.000000", "exportDone"}));
}

TEST(ExportRun, AlreadyFinishedSourceWritesAnEmptyFile)
{
    testing_support::TempFolder temp;
    ExportOutputs outputs;
    ASSERT_EQ(outputs.open({temp.file("empty.wav")}, 0, 48000.0, 2, 16), "");
    // finishAfter 0 makes the source finished before any batch, so no progress is sent and the
    // file has 0 frames.
    SineSource source(1, 0, 0);
    Recorder recorder;
    ExportRun::run(source, outputs, never, recorder.send());
    EXPECT_EQ(recorder.messages, juce::StringArray({"exportDone"}));
    EXPECT_EQ(readerFor(temp.file("empty.wav"))->lengthInSamples, 0);
}

TEST(ExportRun, ProgressIsThrottledKeepingTheFirstAndTheLast)
{
    testing_support::TempFolder temp;
    // At a zero interval every batch reports. At the default interval the count is bounded by the
    // elapsed time divided by the interval, plus the first, the last and exportDone.
    for (const double intervalMs : {0.0, ExportRun::defaultProgressIntervalMs})
    {
        ExportOutputs outputs;
        ASSERT_EQ(outputs.open({temp.file("tune.wav")}, 0, 48000.0, 2, 16), "");
        SineSource source(1, 3000, 4000);
        Recorder recorder;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ExportRun::run(source, outputs, never, recorder.send(), intervalMs);
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

        auto& m = recorder.messages;
        EXPECT_EQ(m[0], "progress:0.000000");
        // 2999 / 4000 = 0.74975.
        EXPECT_EQ(m[m.size() - 2], "progress:0.749750") << "the last batch, 2999 of 4000";
        EXPECT_EQ(m[m.size() - 1], "exportDone");
        if (intervalMs == 0.0)
            EXPECT_EQ(m.size(), 3000 + 1);
        else
            EXPECT_LE(m.size(), 3 + int(elapsedMs / intervalMs) + 1);
    }
}

TEST(ExportOutputs, FailuresAreReportedAndLeaveNothingBehind)
{
    testing_support::TempFolder temp;
    // A plain file used as a parent folder, then a missing folder, and finally FLAC at 32 bits:
    // each open must fail, leaving only this file in the folder.
    const auto notAFolder = temp.file("plain file");
    notAFolder.replaceWithText("x");
    {
        ExportOutputs outputs;
        const auto reason = outputs.open({notAFolder.getChildFile("tune.wav")}, 0, 48000.0, 2, 16);
        EXPECT_TRUE(reason.startsWith("cannot create ")) << reason;
    }
    {
        ExportOutputs outputs;
        const auto reason = outputs.open({temp.file("missing").getChildFile("tune.wav")}, 0, 48000.0, 2, 16);
        EXPECT_TRUE(reason.startsWith("cannot create ")) << reason;
    }
    {
        // The second of two outputs is refused: the first one's temporary file goes too.
        ExportOutputs outputs;
        const auto reason =
            outputs.open({temp.file("a.flac"), temp.file("b.flac")}, ExportOutputs::flac, 48000.0, 2, 32);
        EXPECT_TRUE(reason.contains("FLAC")) << reason;
    }
    EXPECT_EQ(allFilesIn(temp.folder), juce::Array<juce::File>{notAFolder});
}

TEST(ExportRun, DestinationRemovedDuringTheExportFails)
{
    for (const int threads : {1, 2})
    {
        testing_support::TempFolder temp;
        const auto folder = temp.file("out");
        folder.createDirectory();
        ExportOutputs outputs;
        ASSERT_EQ(outputs.open({folder.getChildFile("tune.wav")}, 0, 48000.0, 2, 16), "");
        SineSource source(1, 50, 50);
        // Deletes the destination once the 10th batch is made; with two threads this runs on the
        // worker. The run must then return an exportFailed reason that is also its last message.
        source.onBatch = [&](uint32_t made)
        {
            if (made == 10)
                folder.deleteRecursively();
        };
        Recorder recorder;
        const auto result = ExportRun::run(source, outputs, never, recorder.send(), 0.0, threads);
        EXPECT_TRUE(result.startsWith("exportFailed:")) << result;
        EXPECT_EQ(recorder.messages[recorder.messages.size() - 1], result);
        EXPECT_FALSE(folder.exists());
    }
}

TEST(ExportOutputs, FileThatFailsWhenItsWriterCompletesIsNotCommitted)
{
    // A file-size limit makes the disk "full" at 1 KiB. FLAC keeps an unfinished frame in its
    // encoder, so the audio of these short outputs only reaches the file when the writer is
    // released: only then can output 7 (noise, not silence) fail.
    testing_support::TempFolder temp;
    // Each target starts with known text, so any file the failed commit replaced would show.
    juce::Array<juce::File> targets;
    for (int i = 1; i <= 10; ++i)
    {
        targets.add(temp.file("track " + juce::String(i) + ".flac"));
        targets.getLast().replaceWithText("earlier export " + juce::String(i));
    }

    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above, so passing the limit makes writes fail instead of ending the
    // process. The old limit is kept so it can be restored after the block.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    juce::String reason;
    {
        ExportOutputs outputs;
        reason = outputs.open(targets, ExportOutputs::flac, 44100.0, 2, 16);
        EXPECT_EQ(reason, "");
        juce::Random random(3);
        std::vector<float> silence(1000, 0.0f), noise(1000);
        for (auto& x : noise)
            x = random.nextFloat() - 0.5f;
        for (int i = 0; i < 10 && reason.isEmpty(); ++i)
        {
            // Only output index 6 (track 7) gets noise; the silent outputs stay small enough for
            // the limit.
            const float* planes[2] = {i == 6 ? noise.data() : silence.data(), i == 6 ? noise.data() : silence.data()};
            EXPECT_TRUE(outputs.write(i, planes, int(noise.size()))) << outputs.getError();
        }
        // Commit must report track 7's failure. The loop below checks that none of the ten targets
        // was replaced, not even those that fit.
        reason = outputs.commit();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);

    EXPECT_TRUE(reason.startsWith("cannot write ") && reason.contains("track 7.flac")) << reason;
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(targets[i - 1].loadFileAsString(), "earlier export " + juce::String(i)) << "file " << i;
    EXPECT_EQ(allFilesIn(temp.folder).size(), 10) << "no temporary file is left";
}

TEST(ExportOutputs, IntegerConversionIsTheFrameworksForEverySample)
{
    // The four-at-a-time conversion against the framework's one-sample arithmetic: random samples
    // near full scale and in the middle, the ends, values that round half-way, NaN and infinities,
    // at every position of a group of four.
    const auto reference = [](float sample)
    {
        // The reference clamps at ±1 to the int extremes, and otherwise rounds int max × value
        // computed in double.
        const double value = sample;
        return value <= -1.0  ? std::numeric_limits<int>::min()
               : value >= 1.0 ? std::numeric_limits<int>::max()
                              : juce::roundToInt(std::numeric_limits<int>::max() * value);
    };
    std::vector<float> samples = {-1.0f,
                                  1.0f,
                                  std::nextafter(1.0f, 0.0f),
                                  std::nextafter(-1.0f, 0.0f),
                                  -2.0f,
                                  3.0f,
                                  0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::denorm_min()};
    // Values whose product with int max lands near k + 0.5, testing the rounding of half-way
    // cases.
    for (int k = 1; k < 64; ++k)
        samples.push_back(float((k + 0.5) / std::numeric_limits<int>::max())); // products at half-way
    // Fixed seed. A third of the samples spread over ±1.2, and the rest lie within 0.001 of +1 or
    // −1, across the clamp boundary.
    std::mt19937 random{7};
    std::uniform_real_distribution<float> anywhere(-1.2f, 1.2f), nearEnd(0.999f, 1.001f);
    for (int i = 0; i < 100000; ++i)
        samples.push_back(i % 3 == 0 ? anywhere(random) : (i % 2 == 0 ? 1.0f : -1.0f) * nearEnd(random));
    // Offsetting the start by 0 to 3 puts each sample at every position in a group of four and
    // varies the tail length.
    for (int shift = 0; shift < 4; ++shift)
    {
        std::vector<int> converted(samples.size() - size_t(shift));
        ExportOutputs::toFullScaleIntegers(samples.data() + shift, converted.data(), int(converted.size()));
        for (size_t i = 0; i < converted.size(); ++i)
            ASSERT_EQ(converted[i], reference(samples[i + size_t(shift)])) << "sample " << samples[i + size_t(shift)];
    }
}
