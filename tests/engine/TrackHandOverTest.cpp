// Tracks that end (passes through the loop, then a fade) and the gapless hand-over to the next.

#include "chips/YM2612Registers.h"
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

namespace
{
/** A voice on the first FM channel, algorithm 7 with only operator 4 heard. */
VgmWriter& fmVoice(VgmWriter& w)
{
    w.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0xC0).ym(0, 0x3C, 0x01).ym(0, 0x5C, 0x1F).ym(0, 0x8C, 0x0F);
    for (uint8_t tl : {0x40, 0x44, 0x48})
        w.ym(0, tl, 0x7F);
    return w.ym(0, 0x4C, 0x00).ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69).ym(0, 0x28, 0xF0);
}

/** The DAC bytes of the log's bank: a ramp. */
std::vector<uint8_t> dacRamp()
{
    std::vector<uint8_t> bytes(1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 5);
    return bytes;
}

// Tune C: an FM voice retuned and re-keyed every few dozen log samples, the DAC fed a byte every 0-3
// log samples between those writes; a loop of about 500 log samples.
VgmWriter fmAndDacLoop()
{
    VgmWriter w;
    w.dataBlock(0, dacRamp());
    fmVoice(w).ym(0, 0x2B, 0x80).bytes({0xE0, 0, 0, 0, 0}).loopHere();
    for (int k = 0; k < 300; ++k)
    {
        w.bytes({uint8_t(0x80 | (k % 4))}).addSamples(uint32_t(k % 4));
        if (k % 7 == 0)
            w.ym(0, 0xA0, uint8_t(k * 3));
        if (k % 40 == 20)
            w.ym(0, 0x28, 0x00).ym(0, 0x28, 0xF0);
    }
    w.wait(50).end();
    return w;
}

// Tune D: the DAC switched on a while before its first byte, so that a byte left over from C would be
// heard; then an FM voice.
VgmWriter dacAfterAWhile()
{
    VgmWriter w;
    w.dataBlock(0, dacRamp());
    w.ym(0, 0x2B, 0x80).wait(40).bytes({0xE0, 0, 2, 0, 0});
    for (int k = 0; k < 200; ++k)
        w.bytes({0x81}).addSamples(1);
    fmVoice(w).wait(2000).end();
    return w;
}

struct ScopeRecorder : ScopeSink
{
    void pushYmSamples(const float* sixPerSample, int count) override
    {
        ym.insert(ym.end(), sixPerSample, sixPerSample + 6 * count);
    }
    void pushSnSamples(const float*, int) override {}
    std::vector<float> ym;
};
} // namespace

TEST(TrackHandOver, TheYm2612RunsBetweenWritesAndHandsOverAsIfRenderedSampleBySample)
{
    // The engine renders the YM2612 in runs between the log's writes, a DAC byte per sample, and
    // resets it mid-block at the hand-over. Its scope values must be those of a chip that the same
    // players drive and render one sample at a time, reset at the same sample.
    PlaybackEngine engine;
    engine.setTrackEnding(true, 2, fadeSeconds);
    ASSERT_EQ(engine.loadTune(logOf(fmAndDacLoop(), "c.vgm")), VgmFile::LoadStatus::loaded);
    ASSERT_EQ(engine.queueNextTrack(PreparedTune::compile(logOf(dacAfterAWhile(), "d.vgm"))), nullptr);
    ScopeRecorder scopes;
    std::vector<float> left(441), right(441);
    uint64_t made = 0;
    while (engine.getTrackChanges() == 0 || engine.getPosition() < 0.04)
    {
        ASSERT_LT(made, 53266u) << "no hand-over";
        made += engine.render(441, left.data(), right.data(), nullptr, nullptr, &scopes);
    }
    ASSERT_EQ(scopes.ym.size(), 6 * made);
    const uint64_t samplesOfD = uint64_t(std::llround(engine.getPosition() * engine.getInternalRate()));

    VgmPlayer first(logOf(fmAndDacLoop(), "c.vgm")), second(logOf(dacAfterAWhile(), "d.vgm"));
    YM2612Chip ym;
    SN76489Chip sn(engine.getInternalRate(), engine.getSnClock());
    std::vector<float> expected;
    for (uint64_t i = 0; i < made; ++i)
    {
        const bool isSecond = i >= made - samplesOfD;
        if (i == made - samplesOfD)
            ym.reset();
        (isSecond ? second : first).step(ym, sn);
        float l = 0.0f, r = 0.0f, scope[6];
        ym.renderStereo(l, r, scope);
        expected.insert(expected.end(), scope, scope + 6);
    }
    EXPECT_GT(first.loopCount, 1u);
    ASSERT_EQ(expected.size(), scopes.ym.size());
    for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(expected[k], scopes.ym[k]) << "sample " << k / 6 << " of " << made << ", channel " << k % 6;
}
