/*
 * Drives PlaybackEngine end to end with small VGM logs that VgmWriter builds and writes into a
 * temporary folder. Each test loads a log, renders blocks through the live render call or the
 * offline export calls, and checks timing, levels, pause fades, seeking, muting and channel
 * planes. The EngineTest fixture gives every test a fresh engine and folder, and the helpers
 * reduce rendered blocks to counts, means and peaks. Many checks run two engines on the same file
 * and demand bit-identical output, so rendering must be deterministic for a given log and call
 * sequence.
 */
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
// PSG tone 1 at full volume, period `period`, for `seconds`, optionally looping from the start.
VgmWriter psgTone(int period, double seconds, bool loop = false)
{
    // Placing the loop point before the writes makes the whole tune the loop. The period is split
    // into its low four bits in the first write and the remaining bits in the second. The wait
    // counts 44100 Hz ticks, so 0.5 s is 22050 ticks.
    VgmWriter w;
    if (loop)
        w.loopHere();
    w.psg(uint8_t(0x80 | (period & 0x0F))).psg(uint8_t(period >> 4)).psg(0x90);
    w.wait(uint32_t(seconds * 44100)).end();
    return w;
}

struct Block
{
    std::vector<float> left, right;
    // The count render returns, which is the number of internal samples made for the block, as the
    // surplus test shows.
    uint32_t made = 0;
};

Block renderBlock(PlaybackEngine& e, int n)
{
    Block b;
    b.left.resize(size_t(n));
    b.right.resize(size_t(n));
    // Scratch space for the last per-channel values render returns; this helper discards them.
    float ym[6], sn[4];
    b.made = e.render(n, b.left.data(), b.right.data(), ym, sn, nullptr);
    return b;
}

double mean(const std::vector<float>& v, size_t from = 0)
{
    // from must be less than v.size(), or the division is by zero.
    return std::accumulate(v.begin() + long(from), v.end(), 0.0) / double(v.size() - from);
}

double peak(const std::vector<float>& v)
{
    double p = 0;
    for (float x : v)
        p = std::max(p, double(std::abs(x)));
    return p;
}

struct EngineTest : ::testing::Test
{
    // Writes the log into this test's temporary folder and returns the file it wrote.
    juce::File write(const VgmWriter& w, const char* name = "tune.vgm") { return w.writeTo(tmp.file(name)); }

    TempFolder tmp;
    PlaybackEngine engine;
};
} // namespace

TEST_F(EngineTest, ConstructionValues)
{
    EXPECT_EQ(engine.getYmClock(), 7670408u);
    // 7670408 ÷ 144 ≈ 53266.7, consistent with the internal rate being the YM clock divided by 144
    // and rounded down.
    EXPECT_EQ(engine.getInternalRate(), 53266u);
    EXPECT_EQ(engine.getDeviceRate(), 48000u);
    EXPECT_EQ(engine.getSnClock(), 3560000u);
    EXPECT_EQ(engine.getVgmRate(), 44100.0);
    EXPECT_EQ(engine.getFilterCutoff(), 3835.0);
    EXPECT_FLOAT_EQ(engine.getMainLevel(), 1.176f);
    EXPECT_FLOAT_EQ(engine.getYmLevel(), 0.3f);
    EXPECT_FLOAT_EQ(engine.getSnLevel(), 1.168f);
    // The SN chip is stepped at the internal rate, not at a rate of its own.
    EXPECT_EQ(engine.getSnChip().getSampleRate(), 53266.0);
    EXPECT_EQ(engine.getSnChip().getClock(), 3560000u);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_FALSE(engine.isPaused());
}

TEST_F(EngineTest, WithoutATuneEverythingIsQuietAndSilent)
{
    EXPECT_FALSE(engine.hasTune());
    // Seek and rewind without a tune must leave the output below silent.
    engine.seek(3.0);
    engine.rewind();
    EXPECT_TRUE(engine.getTitle().isEmpty());
    EXPECT_TRUE(engine.getGame().isEmpty());
    EXPECT_TRUE(engine.getAuthor().isEmpty());
    EXPECT_EQ(engine.getFile(), juce::File());
    EXPECT_EQ(engine.countExportBatches(), 0u);
    const auto b = renderBlock(engine, 480);
    EXPECT_EQ(peak(b.left), 0.0);
    EXPECT_EQ(peak(b.right), 0.0);
}

TEST_F(EngineTest, FailedLoadKeepsTheCurrentTune)
{
    // Of the seven tag strings, the first is read back as the title, the third as the game and the
    // seventh as the author.
    ASSERT_EQ(engine.loadFile(write(psgTone(100, 1.0).gd3({u"First", u"", u"Game", u"", u"", u"", u"Author"}))),
              VgmFile::LoadStatus::loaded);
    EXPECT_EQ(engine.getTitle(), "First");
    EXPECT_EQ(engine.getGame(), "Game");
    EXPECT_EQ(engine.getAuthor(), "Author");
    // A missing file reports its status and leaves the loaded tune, its tags and its length in
    // place.
    EXPECT_EQ(engine.loadFile(tmp.file("missing.vgm")), VgmFile::LoadStatus::missing);
    EXPECT_EQ(engine.getTitle(), "First");
    EXPECT_TRUE(engine.hasTune());
    EXPECT_NEAR(engine.getTotalLength(), 1.0, 1e-9);
}

TEST_F(EngineTest, SurplusAlternatesBlockSizesToKeepExactTime)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(100, 5.0))), VgmFile::LoadStatus::loaded);
    // 480 frames at 48000 Hz need 532.66 internal samples at 53266 Hz.
    const uint32_t expected[] = {533, 533, 533, 532, 533, 533, 532, 533, 533, 532};
    // The running exact need is 532.66, 1065.33, 1597.99, 2130.65. After three blocks of 533 the
    // total is 1599 and the surplus is 1.01, so the fourth block makes 532 and the surplus falls
    // back to 0.35.
    for (uint32_t e : expected)
        EXPECT_EQ(renderBlock(engine, 480).made, e);
    uint64_t total = 0;
    for (int i = 0; i < 1000; ++i)
    {
        total += renderBlock(engine, 480).made;
        // The surplus must stay in [0, 2) after every block, not just on average.
        ASSERT_GE(engine.getSampleSurplus(), 0.0);
        ASSERT_LT(engine.getSampleSurplus(), 2.0);
    }
    // 1000 blocks need 532662.5 internal samples, and the total may differ by at most 2.
    EXPECT_NEAR(double(total), 1000 * 480 * 53266.0 / 48000.0, 2.0);
}

TEST_F(EngineTest, YmClockMovesEveryInternalRate)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(100, 5.0))), VgmFile::LoadStatus::loaded);
    // 7678402 ÷ 144 ≈ 53322.2, so the internal rate becomes 53322. The SN chip, the player and the
    // resampler factor must all follow.
    engine.setYmClock(7678402);
    EXPECT_EQ(engine.getInternalRate(), 53322u);
    EXPECT_EQ(engine.getSnChip().getSampleRate(), 53322.0);
    EXPECT_EQ(engine.getPlayer()->internalRate, 53322.0);
    EXPECT_DOUBLE_EQ(engine.getResamplerFactor(), 48000.0 / 53322.0);
    renderBlock(engine, 1024);
    // 1024 frames are about 1138 internal samples, more than the filter's 512-sample glide toward
    // the new rate.
    EXPECT_EQ(engine.getMainFilter().getCurrentSampleRate(), 53322.0) << "after its 512-sample glide";
}

TEST_F(EngineTest, DeviceRateOnlyTouchesTheResamplers)
{
    // Changing the device rate alters only the output conversion: the internal rate, the SN rate
    // and the filter stay untouched, and no filter glide starts.
    engine.setDeviceRate(44100);
    EXPECT_DOUBLE_EQ(engine.getResamplerFactor(), 44100.0 / 53266.0);
    EXPECT_EQ(engine.getInternalRate(), 53266u);
    EXPECT_EQ(engine.getSnChip().getSampleRate(), 53266.0);
    EXPECT_EQ(engine.getMainFilter().getGlideRemaining(), 0);
}

TEST_F(EngineTest, CutoffChangeGlidesOver512InternalSamples)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(100, 5.0))), VgmFile::LoadStatus::loaded);
    // The glide starts from the current cutoff and reaches the target only after 512 internal
    // samples.
    engine.setFilterCutoff(1000);
    EXPECT_EQ(engine.getMainFilter().getGlideRemaining(), 512);
    EXPECT_EQ(engine.getMainFilter().getCurrentCutoff(), 3835.0);
    const auto made = renderBlock(engine, 240).made; // about 266 internal samples
    // The first 240 frames make about 267 internal samples. With made = 267 the cutoff is 3835 −
    // 2835 × 267 ÷ 512 ≈ 2356.6.
    EXPECT_NEAR(engine.getMainFilter().getCurrentCutoff(), 3835.0 - (3835.0 - 1000.0) * made / 512.0, 1e-6);
    // Another 480 frames add about 533 samples, well past the 512 of the glide.
    renderBlock(engine, 480);
    EXPECT_EQ(engine.getMainFilter().getCurrentCutoff(), 1000.0);
}

TEST_F(EngineTest, FirstBlockStartsWithZerosThenTheToneSounds)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(80, 2.0))), VgmFile::LoadStatus::loaded);
    const auto first = renderBlock(engine, 480);
    // The converter's filter delay: its first outputs come later, the queue pads the front.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(first.left[size_t(i)], 0.0f) << i;
    // Twenty more blocks, 0.2 s, in which the tone must rise above 0.05.
    double loudest = 0;
    for (int i = 0; i < 20; ++i)
        loudest = std::max(loudest, peak(renderBlock(engine, 480).left));
    EXPECT_GT(loudest, 0.05);
}

TEST_F(EngineTest, PauseFadesOutStandsStillAndPlayContinuesTheSameSamples)
{
    // A held FM sine (channel 1, operator 4 alone): its steepest step between two samples is small.
    VgmWriter w;
    w.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0xC0).ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69);
    for (uint8_t slot : {0x40, 0x44, 0x48})
        w.ym(0, slot, 0x7F);
    w.ym(0, 0x3C, 0x01).ym(0, 0x4C, 0x00).ym(0, 0x5C, 0x1F).ym(0, 0x6C, 0).ym(0, 0x7C, 0).ym(0, 0x8C, 0x0F);
    w.ym(0, 0x28, 0xF0).wait(5 * 44100).end();
    const auto tune = write(w);
    // This engine never pauses; it supplies the samples the paused engine must resume with.
    PlaybackEngine reference;
    ASSERT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    ASSERT_EQ(reference.loadFile(tune), VgmFile::LoadStatus::loaded);
    std::vector<float> heard;
    for (int i = 0; i < 20; ++i)
    {
        heard = renderBlock(engine, 480).left;
        // While both engines play, their blocks must match exactly, so any later difference comes
        // from the pause.
        ASSERT_EQ(renderBlock(reference, 480).left, heard);
    }
    // The tone's own largest step between neighbouring samples, the baseline for judging the fade.
    double steadyStep = 0;
    for (size_t k = 1; k < heard.size(); ++k)
        steadyStep = std::max(steadyStep, double(std::abs(heard[k] - heard[k - 1])));
    ASSERT_GT(peak(heard), 0.1);

    // Paused: silent within the 5 ms fade (240 frames at 48 kHz), no step beyond the tone's own.
    engine.setPaused(true);
    // Starting with the last playing sample includes the step from playing into the fade.
    std::vector<float> paused{heard.back()};
    for (int i = 0; i < 10; ++i)
    {
        const auto block = renderBlock(engine, 480).left;
        paused.insert(paused.end(), block.begin(), block.end());
    }
    const double position = engine.getPosition();
    // One more block after ten paused ones: the position must not move while paused.
    renderBlock(engine, 480);
    EXPECT_EQ(engine.getPosition(), position) << "the log stands still";
    size_t lastSound = 0;
    double largestStep = 0;
    for (size_t k = 1; k < paused.size(); ++k)
    {
        if (paused[k] != 0.0f)
            lastSound = k;
        largestStep = std::max(largestStep, double(std::abs(paused[k] - paused[k - 1])));
    }
    // Index 0 is the last sample before the pause, so indexes 1 to 240 are the 240 fade frames,
    // and nothing may sound after them.
    EXPECT_LE(lastSound, 240u);
    // Sound beyond index 200 shows that the level fell gradually rather than at once.
    EXPECT_GT(lastSound, 200u) << "a fade, not a cut";
    // The ramp adds at most peak ÷ 240 to a step; a cut would step by up to the peak itself.
    EXPECT_LE(largestStep, steadyStep + peak(heard) / 200.0);

    // Play: the samples after the fade-in are the ones an engine that never paused makes.
    engine.setPaused(false);
    std::vector<float> resumed, unpaused;
    for (int i = 0; i < 4; ++i)
    {
        const auto block = renderBlock(engine, 480).left;
        resumed.insert(resumed.end(), block.begin(), block.end());
    }
    // Five reference blocks, 2400 frames, cover the 240 fade frames plus the 1920 resumed ones.
    for (int i = 0; i < 5; ++i)
    {
        const auto block = renderBlock(reference, 480).left;
        unpaused.insert(unpaused.end(), block.begin(), block.end());
    }
    const size_t fadeOut = 240; // frames the pause still played
    for (size_t k = 0; k < resumed.size(); ++k)
    {
        // The paused engine played 240 fade frames before standing still, so resumed frame k is
        // reference frame 240 + k. The fade-in scales it by (k + 1) ÷ 240, from 1/240 at k = 0 to
        // 1 at k = 239, and exact equality requires that very float product.
        const float expected = unpaused[fadeOut + k] * (k < 240 ? float(k + 1) / 240.0f : 1.0f);
        ASSERT_EQ(resumed[k], expected) << k;
    }
    EXPECT_GT(engine.getPosition(), position);
}

TEST_F(EngineTest, SpeedAndLogRateScaleThePositionStep)
{
    // A 30-second tone, so the position never reaches the end during the 3.5 s of log time
    // covered.
    ASSERT_EQ(engine.loadFile(write(psgTone(80, 30.0))), VgmFile::LoadStatus::loaded);
    for (int i = 0; i < 100; ++i)
        renderBlock(engine, 480); // one second
    // 100 blocks of 480 frames are 48000 frames, one second at the device rate.
    EXPECT_NEAR(engine.getPosition(), 1.0, 0.001);
    engine.setSpeed(0.5);
    for (int i = 0; i < 100; ++i)
        renderBlock(engine, 480);
    // At half speed the same second of output advances the position by 0.5 s.
    EXPECT_NEAR(engine.getPosition(), 1.5, 0.001);
    engine.setSpeed(1.0);
    // Doubling the log rate doubles the position step: another second of output adds 2 s, so 1.5 +
    // 2 = 3.5.
    engine.setVgmRate(44100.0 * 2);
    for (int i = 0; i < 100; ++i)
        renderBlock(engine, 480);
    EXPECT_NEAR(engine.getPosition(), 3.5, 0.001);
}

TEST_F(EngineTest, NonLoopingTuneFinishesAtItsFullLengthAndSeeksBack)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(80, 0.5))), VgmFile::LoadStatus::loaded);
    // 49 blocks are 0.49 s, just short of the 0.5 s wait.
    for (int i = 0; i < 49; ++i)
        renderBlock(engine, 480);
    EXPECT_FALSE(engine.isFinished()) << "the last write happened at 0 s; the tune lasts 0.5 s";
    // Three more blocks reach 0.52 s, past the end, and the position then rests at the total
    // length.
    for (int i = 0; i < 3; ++i)
        renderBlock(engine, 480);
    EXPECT_TRUE(engine.isFinished());
    EXPECT_NEAR(engine.getPosition(), engine.getTotalLength(), 1e-4);

    engine.seek(0.25); // replayed on this thread: done when the call returns
    EXPECT_FALSE(engine.isSeeking());
    EXPECT_EQ(engine.getSeekTarget(), 0.25);
    // A tolerance of two internal samples, about 38 µs at 53266 Hz.
    EXPECT_NEAR(engine.getPosition(), 0.25, 2.0 / engine.getInternalRate());
    renderBlock(engine, 480);
    EXPECT_FALSE(engine.isSeeking());
    EXPECT_FALSE(engine.isFinished()) << "a seek before the end plays on from there";
    // 0.2 s more brings the position to about 0.45.
    for (int i = 0; i < 20; ++i)
        renderBlock(engine, 480);
    EXPECT_GT(engine.getPosition(), 0.4) << "and the tune goes on playing";
    // Another 0.1 s passes the 0.5 s end again.
    for (int i = 0; i < 10; ++i)
        renderBlock(engine, 480);
    EXPECT_TRUE(engine.isFinished());
    engine.seek(engine.getTotalLength()); // at the end: nothing to play, the end flag stays
    EXPECT_TRUE(engine.isFinished());
    engine.rewind();
    // rewind clears the end flag and puts the position back to zero.
    EXPECT_FALSE(engine.isFinished());
    EXPECT_EQ(engine.getPosition(), 0.0);
}

TEST_F(EngineTest, MuteIndexesMapToTheChips)
{
    // Index 7 lands on SN channel 1 and index 2 on YM channel 2. This is consistent with six YM
    // indexes (0 to 5) followed by the four SN ones, as in the ten channel planes used below.
    engine.setChannelMuted(7, true);
    EXPECT_TRUE(engine.getSnChip().isMuted(1));
    EXPECT_FALSE(engine.getSnChip().isMuted(0));
    engine.setChannelMuted(2, true);
    EXPECT_TRUE(engine.getYmChip().isMuted(2));
    EXPECT_TRUE(engine.isChannelMuted(7));
}

TEST_F(EngineTest, LargeBlocksEqualTheSameAudioInSmallerBlocks)
{
    PlaybackEngine other;
    const auto file = write(psgTone(60, 3.0));
    ASSERT_EQ(engine.loadFile(file), VgmFile::LoadStatus::loaded);
    ASSERT_EQ(other.loadFile(file), VgmFile::LoadStatus::loaded);
    // At 48000 Hz a slice holds 1843 frames; one block of 3 slices against three blocks of one.
    const int slice = int(std::floor((PlaybackEngine::maxBlock - 2) * 48000.0 / 53266.0));
    const auto big = renderBlock(engine, 3 * slice);
    std::vector<float> small;
    for (int i = 0; i < 3; ++i)
    {
        const auto b = renderBlock(other, slice);
        small.insert(small.end(), b.left.begin(), b.left.end());
    }
    // One call that splits into three slices must match three calls of one slice each, bit for
    // bit.
    EXPECT_EQ(big.left, small);

    // Far beyond the work buffers, at a low device rate (many internal samples per frame).
    engine.setDeviceRate(8000);
    // 20000 frames at 8000 Hz need about 133165 internal samples, many times the work buffers, so
    // render must loop over them.
    const auto huge = renderBlock(engine, 20000);
    EXPECT_NEAR(double(huge.made), 20000 * 53266.0 / 8000.0, 2.0);
    EXPECT_GT(peak(huge.left), 0.05);
}

TEST_F(EngineTest, PsgOnlyExportHasNoDcOffsetEvenWithThePositiveLadderThreshold)
{
    // The start-up ladder threshold lowers every silent FM channel by the ladder offset; without
    // the DC blocker this export would sit near −0.05 and click where it starts.
    engine.setLadderFXThreshold(0.0001);
    VgmWriter w;
    w.wait(44100 / 2).psg(0x8E).psg(0x07).psg(0x92).wait(44100 * 3).end();
    ASSERT_EQ(engine.loadFile(write(w)), VgmFile::LoadStatus::loaded);
    std::vector<float> all, l(64), r(64);
    // Exports in 64-frame batches until the engine flags the end; the device rate is the default
    // 48000 Hz.
    while (!engine.exportFinished)
    {
        engine.renderStereoOffline(64, l.data(), r.data());
        all.insert(all.end(), l.begin(), l.end());
    }
    double silence = 0;
    // The first 0.45 s, 21600 frames, lie inside the log's half-second silent start.
    for (size_t i = 0; i < 48000 * 45 / 100; ++i)
        silence = std::max(silence, double(std::abs(all[i])));
    EXPECT_LT(silence, 1e-5) << "the silent start stays at zero";
    // The mean is taken from one second onward, while the tone sounds.
    EXPECT_NEAR(mean(all, 48000), 0.0, 1e-4) << "the tone is centred on zero";
}

TEST_F(EngineTest, StereoExportOfANonLoopingTuneIncludesTheTrailingWait)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(80, 2.0))), VgmFile::LoadStatus::loaded);
    engine.setDeviceRate(48000);
    // 2 s at 48000 Hz are 96000 frames, which is 1500 batches of 64.
    EXPECT_EQ(engine.countExportBatches(), 1500u); // 2 s at 64 frames per batch
    std::vector<float> l(64), r(64);
    uint32_t batches = 0;
    while (!engine.exportFinished && batches < 10000)
    {
        engine.renderStereoOffline(64, l.data(), r.data());
        ++batches;
    }
    // The batches actually rendered must match that count, so the trailing wait is part of the
    // export.
    EXPECT_NEAR(double(batches), 1500.0, 2.0);
}

TEST_F(EngineTest, LoopingExportPlaysTwoLoopsThenFadesForOneSecond)
{
    VgmWriter w;
    // Half a second before the loop point and one second after it.
    w.psg(0x8F).psg(0x05).psg(0x90).wait(44100 / 2).loopHere().psg(0x91).wait(44100).end();
    ASSERT_EQ(engine.loadFile(write(w)), VgmFile::LoadStatus::loaded);
    // Channel export fills ten planes of 64 frames each.
    std::vector<float> l(64 * 10), r(64 * 10);
    uint32_t batches = 0;
    double fadeStartBatch = -1;
    while (!engine.exportFinished && batches < 100000)
    {
        engine.renderChannelsOffline(64, l.data(), r.data());
        // Records the batch in which fading first becomes true.
        if (engine.fading && fadeStartBatch < 0)
            fadeStartBatch = batches;
        ++batches;
    }
    // Intro 0.5 s + two passes of exactly 1 s, then a 1 s fade: 3.5 s = 2625 batches at 48000 Hz.
    EXPECT_NEAR(fadeStartBatch, 2.5 * 750, 2.0);
    EXPECT_NEAR(double(batches), 3.5 * 750, 3.0);
    EXPECT_EQ(engine.getLoopCount(), 3u) << "the fade overlaps the third pass";
}

TEST_F(EngineTest, ChannelExportSeparatesChannelsAndMatchesFrames)
{
    VgmWriter w;
    w.psg(0x80 | 0x0A).psg(0x04).psg(0x90); // tone 1 only
    w.wait(44100).end();
    ASSERT_EQ(engine.loadFile(write(w)), VgmFile::LoadStatus::loaded);
    const int n = 64;
    // Ten planes of n frames each, laid end to end: plane p occupies indexes p × n to p × n + n −
    // 1.
    std::vector<float> l(size_t(n) * 10), r(size_t(n) * 10);
    std::vector<double> energy(10, 0.0);
    for (int b = 0; b < 200; ++b)
    {
        engine.renderChannelsOffline(n, l.data(), r.data());
        for (size_t p = 0; p < 10; ++p)
            for (size_t k = 0; k < size_t(n); ++k)
                energy[p] += double(l[p * size_t(n) + k]) * l[p * size_t(n) + k];
    }
    // Plane 6 carries the first SN tone, the only channel written. Planes 7 to 9 must be exactly
    // silent; only the left channel is checked.
    EXPECT_GT(energy[6], 1.0);
    for (size_t p = 7; p < 10; ++p)
        EXPECT_EQ(energy[p], 0.0) << "plane " << p;
}

TEST_F(EngineTest, ScopesGetEveryInternalSampleAndTheLastValuesAreReturned)
{
    struct Counter : ScopeSink
    {
        // Counts YM frames and keeps the last six-value frame; count is taken to be at least 1.
        void pushYmSamples(const float* sixPerSample, int count) override
        {
            ym += count;
            std::copy_n(sixPerSample + 6 * (count - 1), 6, lastYm);
        }
        void pushSnSamples(const float* fourPerSample, int count) override
        {
            // Keeps the first value of the last four-value frame, SN tone 1.
            sn += count;
            last = fourPerSample[4 * (count - 1)];
        }
        int ym = 0, sn = 0;
        float last = 0, lastYm[6]{};
    } sink;
    ASSERT_EQ(engine.loadFile(write(psgTone(0, 1.0))), VgmFile::LoadStatus::loaded);
    std::vector<float> l(480), r(480);
    float ym[6], sn[4];
    const auto made = engine.render(480, l.data(), r.data(), ym, sn, &sink);
    // The sink sees one frame per internal sample made, for both chips.
    EXPECT_EQ(sink.ym, int(made));
    EXPECT_EQ(sink.sn, int(made));
    EXPECT_FLOAT_EQ(sn[0], 2047.0f * 8 / 32768.0f) << "tone 1 held high at full volume";
    // The scope's last SN value and the returned sn[0] must be the same sample.
    EXPECT_EQ(sink.last, sn[0]);
    EXPECT_TRUE(std::equal(ym, ym + 6, sink.lastYm));
}

TEST(PlaybackEngineSingleton, IsCreatedOnceAndShared)
{
    auto& a = PlaybackEngine::getInstance();
    auto& b = PlaybackEngine::getInstance();
    EXPECT_EQ(&a, &b);
}

TEST(PlaybackEngineRealLogs, LoadRenderSeekAndExportEveryLog)
{
    // Skipped when no shared folder is set up.
    const auto folder = testing_support::sharedVgmFolder();
    if (folder == juce::File())
        GTEST_SKIP() << "no shared VGM folder";
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.vgm;*.vgz"))
    {
        SCOPED_TRACE(entry.getFile().getFileName().toStdString());
        PlaybackEngine engine;
        ASSERT_EQ(engine.loadFile(entry.getFile()), VgmFile::LoadStatus::loaded);
        std::vector<float> l(1024), r(1024);
        float ym[6], sn[4];
        bool finite = true;
        // 100 blocks of 1024 frames, about 2.1 s at 48000 Hz, with a seek to 90% of the length
        // after block 50.
        for (int block = 0; block < 100; ++block)
        {
            engine.render(1024, l.data(), r.data(), ym, sn, nullptr);
            for (size_t i = 0; i < l.size(); ++i)
                finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            if (block == 50)
                engine.seek(engine.getTotalLength() * 0.9);
        }
        EXPECT_TRUE(finite);
        // After the seek, the position must have reached at least 90% of the length, less 10 ms.
        EXPECT_GT(engine.getPosition(), engine.getTotalLength() * 0.9 - 0.01);
    }
}

TEST_F(EngineTest, LogsLongerThanTheBudgetAreRefusedAndTheTuneStays)
{
    ASSERT_EQ(engine.loadFile(write(psgTone(80, 0.5), "short.vgm")), VgmFile::LoadStatus::loaded);

    VgmWriter day;
    // 25 × 3600 × 44100 = 3969000000 ticks, which still fits in uint32_t.
    day.psg(0x90).wait(uint32_t(25 * 3600 * 44100.0)).end(); // 25 hours of maximal waits
    EXPECT_EQ(engine.loadFile(write(day, "day.vgm")), VgmFile::LoadStatus::tooLong);
    EXPECT_EQ(VgmFile::describe(VgmFile::LoadStatus::tooLong), "too long to play (more than 24 hours)");
    // The refused log leaves the short tune loaded, with its 0.5 s length.
    EXPECT_EQ(engine.getFile().getFileName(), "short.vgm");
    EXPECT_DOUBLE_EQ(engine.getTotalLength(), 0.5);

    VgmWriter almostADay;
    // 23 hours, 3651480000 ticks, stays under the 24-hour limit and loads.
    almostADay.psg(0x90).wait(uint32_t(23 * 3600 * 44100.0)).end();
    EXPECT_EQ(engine.loadFile(write(almostADay, "long.vgm")), VgmFile::LoadStatus::loaded);
}

TEST_F(EngineTest, OfflineHalvesGiveWhatTheWholeOfflineRenderGives)
{
    // An FM note (algorithm 7, all four operators loud) over a PSG tone, then a loop and the fade.
    VgmWriter w;
    w.psg(0x8A).psg(0x04).psg(0x92);
    for (uint8_t op = 0; op < 16; op += 4)
    {
        w.ym(0, uint8_t(0x30 + op), 0x01).ym(0, uint8_t(0x40 + op), 0x08).ym(0, uint8_t(0x50 + op), 0x1F);
        w.ym(0, uint8_t(0x60 + op), 0x05).ym(0, uint8_t(0x80 + op), 0x26);
    }
    w.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0xC0).ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69).ym(0, 0x28, 0xF0);
    w.wait(44100 / 4).loopHere().ym(0, 0x28, 0x00).wait(44100 / 4).ym(0, 0x28, 0xF0).wait(44100 / 4).end();
    const auto tune = write(w);

    struct Case
    {
        // true selects the ten-plane channel export instead of the stereo mix.
        bool channels;
        uint32_t deviceRate;
        int frames;           // per batch: at 8000 Hz, 1000 frames take several slices
        int planesToFinish;   // channel planes the chip half takes to frames
        bool psgInOutputHalf; // the mix: the SN76489 runs in the output half
    };
    for (const auto& c :
         {Case{false, 48000, 64, 0, false}, Case{false, 48000, 64, 0, true}, Case{true, 48000, 64, 0, false},
          Case{true, 48000, 64, 4, false}, Case{true, 48000, 64, 10, true}, Case{false, 8000, 1000, 3, true},
          Case{true, 8000, 1000, 7, false}})
    {
        SCOPED_TRACE(testing::Message() << (c.channels ? "channels " : "mix ") << c.deviceRate << " "
                                        << c.planesToFinish << (c.psgInOutputHalf ? " psg in output half" : ""));
        // Ten planes for channel export, one for the stereo mix.
        const size_t planes = c.channels ? 10 : 1;
        PlaybackEngine whole, halves;
        std::vector<float> wholeLeft(planes * size_t(c.frames)), wholeRight(wholeLeft.size());
        std::vector<float> halfLeft(wholeLeft.size()), halfRight(wholeLeft.size());
        // Both engines get the same file, rate and restart, so they start from identical state.
        for (auto* e : {&whole, &halves})
        {
            ASSERT_EQ(e->loadFile(tune), VgmFile::LoadStatus::loaded);
            e->setDeviceRate(c.deviceRate);
            e->restartForExport();
            e->setPlaying(true);
        }
        PlaybackEngine::OfflineBatch batch;
        // Prepared once and reused for every batch of the split engine.
        halves.prepareOfflineBatch(batch, c.frames, c.channels, c.psgInOutputHalf);
        int batches = 0;
        double energy = 0.0;
        // The whole engine leads. At every batch the split engine must give the same made count,
        // the same samples and the same end flag.
        while (!whole.exportFinished && batches < 100000)
        {
            const uint32_t made = c.channels
                                      ? whole.renderChannelsOffline(c.frames, wholeLeft.data(), wholeRight.data())
                                      : whole.renderStereoOffline(c.frames, wholeLeft.data(), wholeRight.data());
            EXPECT_EQ(halves.renderOfflineChips(batch, c.planesToFinish), made);
            halves.renderOfflineOutput(batch, halfLeft.data(), halfRight.data());
            ASSERT_EQ(halves.exportFinished, whole.exportFinished) << "batch " << batches;
            // Compares the whole buffers, so every plane must agree bit for bit.
            ASSERT_TRUE(wholeLeft == halfLeft && wholeRight == halfRight) << "batch " << batches;
            for (float v : wholeLeft)
                energy += double(v) * v;
            ++batches;
        }
        EXPECT_TRUE(whole.exportFinished);
        // Energy above 1 rules out both sides matching only because both are silent.
        EXPECT_GT(energy, 1.0);
    }
}

TEST_F(EngineTest, ABatchPlannedAtAnotherRateKeepsItsSlicesWithinTheWorkBuffers)
{
    // Slices planned at 48 kHz need more internal samples at 44.1 kHz: the first would need 2226,
    // more than the chip half's buffers of maxBlock samples hold. Such a slice stays silent.
    ASSERT_EQ(engine.loadFile(write(psgTone(0x40, 1.0))), VgmFile::LoadStatus::loaded);
    for (const bool channels : {false, true})
    {
        PlaybackEngine::OfflineBatch batch;
        // Planned at 48000 Hz, with the PSG in the output half only for the stereo mix.
        engine.prepareOfflineBatch(batch, 4096, channels, !channels);
        // Changing the rate after planning makes the planned slices need more internal samples
        // than when they were planned.
        engine.setDeviceRate(44100);
        engine.renderOfflineChips(batch);
        for (const auto& slice : batch.slices)
            EXPECT_LE(slice.count, uint32_t(PlaybackEngine::maxBlock)) << "channels " << channels;
        // Back to 48000 Hz, so the second iteration plans at the same rate as the first.
        engine.setDeviceRate(48000);
    }
}

TEST_F(EngineTest, ALogWithoutYmWritesSoundsAsIfTheRestingChipWereRendered)
{
    // A PSG-only log leaves the YM2612 at rest, and the engine repeats its resting sample instead of
    // rendering it. The same log with one write at its very end (a key-off of a silent channel) has
    // the chip rendered every sample: every path must give the same samples, with a positive ladder
    // threshold so that the resting chip is not silent.
    VgmWriter psgOnly, withWrite;
    for (auto* w : {&psgOnly, &withWrite})
    {
        w->psg(0x8E).psg(0x07).psg(0x92).wait(44100 / 3).loopHere().psg(0xAA).psg(0x03).psg(0xB1).wait(44100 / 3);
        w->psg(0xE4).psg(0xF3).wait(44100 / 3);
    }
    // The only difference between the two logs: one YM write after the last wait.
    withWrite.ym(0, 0x28, 0x00);
    psgOnly.end();
    withWrite.end();
    const auto restingTune = write(psgOnly, "resting.vgm");
    const auto renderedTune = write(withWrite, "rendered.vgm");

    enum Path { player, stereoExport, channelExport, halvesExport };
    for (Path path : {player, stereoExport, channelExport, halvesExport})
    {
        SCOPED_TRACE(int(path));
        PlaybackEngine resting, rendered;
        std::vector<float> outputs[2][2];
        int index = 0;
        for (auto* e : {&resting, &rendered})
        {
            // A threshold of 0.01 keeps the resting chip from being silent, so a wrong resting
            // sample would show in the output.
            e->setLadderFXThreshold(0.01);
            ASSERT_EQ(e->loadFile(index == 0 ? restingTune : renderedTune), VgmFile::LoadStatus::loaded);
            e->setDeviceRate(48000);
            e->restartForExport();
            e->setPlaying(true);
            // Channel export needs ten planes per batch.
            const size_t planes = path == channelExport ? 10 : 1;
            std::vector<float> left(planes * 256), right(left.size());
            PlaybackEngine::OfflineBatch batch;
            // Prepared for every path but used only by the split path: stereo, with the PSG in the
            // output half.
            e->prepareOfflineBatch(batch, 256, false, true);
            for (int block = 0; block < 200; ++block)
            {
                float ym[6], sn[4];
                if (path == player)
                    e->render(256, left.data(), right.data(), ym, sn, nullptr);
                else if (path == stereoExport)
                    e->renderStereoOffline(256, left.data(), right.data());
                else if (path == channelExport)
                    e->renderChannelsOffline(256, left.data(), right.data());
                else
                {
                    e->renderOfflineChips(batch, 0);
                    e->renderOfflineOutput(batch, left.data(), right.data());
                }
                outputs[index][0].insert(outputs[index][0].end(), left.begin(), left.end());
                outputs[index][1].insert(outputs[index][1].end(), right.begin(), right.end());
            }
            ++index;
        }
        // The resting engine must be audible, or the comparison would prove nothing.
        EXPECT_GT(peak(outputs[0][0]), 0.01);
        // Both channels of both engines must match bit for bit.
        EXPECT_TRUE(outputs[0][0] == outputs[1][0] && outputs[0][1] == outputs[1][1]);
    }
}
