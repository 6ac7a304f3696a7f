// Tracks that end (passes through the loop, then a fade) and the gapless hand-over to the next.

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testing_support::VgmWriter;

namespace
{
std::unique_ptr<VgmFile> logOf(const VgmWriter& writer, const char* name)
{
    const auto bytes = writer.build();
    auto loaded = VgmFile::loadFromMemory(juce::File("/tracks").getChildFile(name), bytes.data(), bytes.size());
    return std::move(loaded.file);
}

// Tune A: a PSG tone, 1000 samples of intro, then a loop of 2000 samples (44.1 kHz log time).
VgmWriter loopingTone()
{
    VgmWriter w;
    w.psg(0x8E).psg(0x0F).psg(0x90).wait(1000).loopHere().psg(0x90).wait(2000).end();
    w.gd3({u"First", u"", u"Game", u"", u"", u"", u"", u"", u"", u"", u""});
    return w;
}

// Tune B: another tone, no loop, 5000 samples.
VgmWriter endingTone()
{
    VgmWriter w;
    w.psg(0x85).psg(0x0A).psg(0x90).wait(5000).end();
    w.gd3({u"Second", u"", u"Game", u"", u"", u"", u"", u"", u"", u"", u""});
    return w;
}

constexpr double fadeSeconds = 0.01;

struct HandOver
{
    uint64_t firstTrackSamples = 0; // internal samples of tune A, fade included
    std::vector<float> output;      // left channel, every block
    size_t handOverFrame = 0;       // first output frame of the block where B started
};

HandOver playUntilHandOver(int blockSize)
{
    PlaybackEngine engine;
    engine.setTrackEnding(true, 2, fadeSeconds);
    EXPECT_EQ(engine.loadTune(logOf(loopingTone(), "a.vgm")), VgmFile::LoadStatus::loaded);
    EXPECT_EQ(engine.queueNextTrack(PreparedTune::compile(logOf(endingTone(), "b.vgm"))), nullptr);

    HandOver result;
    std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
    uint64_t made = 0;
    while (engine.getTrackChanges() == 0 && made < 10 * 53266)
    {
        result.handOverFrame = result.output.size();
        made += engine.render(blockSize, left.data(), right.data(), nullptr, nullptr, nullptr);
        result.output.insert(result.output.end(), left.begin(), left.end());
    }
    // B has played from its top since the swap: its position is its own samples.
    const double samplesOfB = engine.getPosition() * engine.getInternalRate();
    EXPECT_NEAR(samplesOfB, std::round(samplesOfB), 1e-6);
    result.firstTrackSamples = made - uint64_t(std::llround(samplesOfB));

    EXPECT_EQ(engine.getTitle(), "First"); // until the panel takes the finished track
    EXPECT_NE(engine.takeFinishedTrack(), nullptr);
    EXPECT_EQ(engine.getTitle(), "Second");
    EXPECT_EQ(engine.getFile().getFileName(), "b.vgm");
    EXPECT_EQ(engine.takeFinishedTrack(), nullptr);
    EXPECT_FALSE(engine.hasTrackEnded());
    return result;
}
} // namespace

TEST(TrackHandOver, NextTrackStartsOnTheSampleAfterTheFadeWhateverTheBlockSize)
{
    const uint32_t rate = PlaybackEngine().getInternalRate();
    // Two passes: intro + loop (3000 log samples) then one more loop (2000), then the fade.
    const double expected = 5000.0 / 44100.0 * rate + fadeSeconds * rate;
    uint64_t reference = 0;
    for (const int blockSize : {1, 7, 64, 441, 512, 2048})
    {
        SCOPED_TRACE(blockSize);
        const auto result = playUntilHandOver(blockSize);
        EXPECT_NEAR(double(result.firstTrackSamples), expected, 3.0);
        if (reference == 0)
            reference = result.firstTrackSamples;
        EXPECT_EQ(result.firstTrackSamples, reference); // the same sample, however the blocks fall

        // No silence at the hand-over: B sounds within a millisecond of the block it started in.
        const auto& out = result.output;
        size_t frame = result.handOverFrame;
        while (frame < out.size() && std::abs(out[frame]) < 1e-3f)
            ++frame;
        EXPECT_LT(frame, result.handOverFrame + size_t(blockSize) + 48) << "a gap after the fade";
    }
}

TEST(TrackHandOver, LengthCountsPassesAndFadeAndAnUnqueuedEndIsReported)
{
    PlaybackEngine engine;
    ASSERT_EQ(engine.loadTune(logOf(loopingTone(), "a.vgm")), VgmFile::LoadStatus::loaded);
    const double log = 3000.0 / 44100.0, pass = 2000.0 / 44100.0;
    EXPECT_NEAR(engine.getTrackLength(), log, 1e-9); // loops forever: the log's length
    engine.setTrackEnding(true, 3, 0.5);
    engine.rewind();
    EXPECT_NEAR(engine.getTrackLength(), log + 2 * pass + 0.5, 1e-9);

    engine.setTrackEnding(true, 1, 0.0);
    std::vector<float> left(512), right(512);
    for (int block = 0; block < 40 && !engine.hasTrackEnded(); ++block)
        engine.render(512, left.data(), right.data(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(engine.hasTrackEnded());
    EXPECT_GE(engine.getTrackElapsed(), log);
    for (int block = 0; block < 40; ++block) // the filters' and DC blocker's tail (5 Hz), then silence
        engine.render(512, left.data(), right.data(), nullptr, nullptr, nullptr);
    for (const float sample : left)
        EXPECT_NEAR(sample, 0.0f, 1e-3f);

    engine.rewind();
    EXPECT_FALSE(engine.hasTrackEnded());
}

TEST(TrackHandOver, SeeksCountOnTheTracksScaleThroughPassesAndFade)
{
    PlaybackEngine engine;
    ASSERT_EQ(engine.loadTune(logOf(loopingTone(), "a.vgm")), VgmFile::LoadStatus::loaded);
    engine.setTrackEnding(true, 2, 0.5);
    const double log = 3000.0 / 44100.0, pass = 2000.0 / 44100.0;
    struct Case
    {
        double target;
        uint32_t loopCount;
        bool ended;
    };
    // clang-format off
    const Case cases[] = {
        { 0.5 * log,              0, false }, // the intro
        { log + 0.25 * pass,      1, false }, // the second pass
        { log + pass + 0.25,      uint32_t(2 + std::floor(0.25 / pass)), false }, // in the fade: on through more passes
        { log + pass + 0.5 + 0.1, 0, true  }, // past the real end: the track has ended
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        engine.seek(c.target);
        EXPECT_EQ(engine.hasTrackEnded(), c.ended);
        if (c.ended)
            continue;
        EXPECT_NEAR(engine.getTrackElapsed(), c.target, 1e-4);
        EXPECT_EQ(engine.getLoopCount(), c.loopCount);
    }
    // A seek back from the end plays again.
    engine.seek(0.0);
    EXPECT_FALSE(engine.hasTrackEnded());
    EXPECT_NEAR(engine.getTrackElapsed(), 0.0, 1e-3);
}

TEST(TrackHandOver, ANewTuneDropsTheQueuedTrack)
{
    PlaybackEngine engine;
    engine.setTrackEnding(true, 1, 0.0);
    ASSERT_EQ(engine.loadTune(logOf(loopingTone(), "a.vgm")), VgmFile::LoadStatus::loaded);
    EXPECT_EQ(engine.queueNextTrack(PreparedTune::compile(logOf(endingTone(), "b.vgm"))), nullptr);
    // A tune that did not load is handed back and queues nothing.
    EXPECT_NE(engine.queueNextTrack(PreparedTune::compile(std::unique_ptr<VgmFile>())), nullptr);
    EXPECT_TRUE(engine.hasQueuedTrack());
    ASSERT_EQ(engine.loadTune(logOf(endingTone(), "c.vgm")), VgmFile::LoadStatus::loaded);
    EXPECT_FALSE(engine.hasQueuedTrack());
    std::vector<float> left(512), right(512);
    for (int block = 0; block < 40; ++block)
        engine.render(512, left.data(), right.data(), nullptr, nullptr, nullptr);
    EXPECT_EQ(engine.getTrackChanges(), 0u);
    EXPECT_TRUE(engine.hasTrackEnded());
    EXPECT_EQ(engine.getFile().getFileName(), "c.vgm");
}
