// "As recorded" timing: the header's clocks, volume modifier and loop rule, and the engine's mode.

#include "engine/RecordedTiming.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
// The engine's fixed clocks, set on every engine before a tune loads; the tests expect them back
// whenever as-recorded is off or a header clock is rejected.
constexpr uint32_t FIXED_YM = 7678402, FIXED_SN = 3564000;
// A fixed rate other than 44100, so a test can tell that as-recorded mode replaces it with 44100.
constexpr double FIXED_RATE = 43870.0;

/** A version 1.71 log with a 0x80-byte header; writes to the chips asked for; the header fields given. */
VgmWriter timedLog(uint32_t ymClock, uint32_t snClock, bool writesYm, bool writesSn, uint32_t field7C = 0)
{
    VgmWriter w;
    // Offset 0x2C holds the YM2612 clock and 0x0C the SN76489 clock. The 32-bit word at 0x7C packs
    // the volume modifier in its low byte, the loop base at 0x7E and the loop modifier at 0x7F.
    w.version(0x171).headerSize(0x80).field(0x2C, ymClock).field(0x0C, snClock).field(0x7C, field7C);
    // Whether a chip is written decides how a zero clock is judged: notUsed with no writes, absent
    // with writes.
    if (writesYm)
        w.ym(0, 0x28, 0x00);
    if (writesSn)
        w.psg(0x9F);
    // 4410 log samples at 44.1 kHz is a tenth of a second, so every tune has a length.
    return w.wait(4410);
}

// Apply these before a load; they are what the engine returns to when as-recorded mode is turned
// off.
void setFixed(PlaybackEngine& engine)
{
    engine.setYmClock(FIXED_YM);
    engine.setSnClock(FIXED_SN);
    engine.setVgmRate(FIXED_RATE);
}
} // namespace

TEST(RecordedTiming, TakesPlausibleHeaderClocksAndFallsBackOtherwise)
{
    using Source = RecordedTiming::ClockSource;
    struct Case
    {
        const char* what;
        // These are raw header words, so the dual-chip case can set the high bits that must be
        // masked off before the clock is judged.
        uint32_t ymHeader, snHeader;
        bool writesYm, writesSn;
        uint32_t ymClock;
        Source ymSource;
        uint32_t snClock;
        Source snSource;
    };
    // clang-format off
    const Case cases[] = {
        { "NTSC Mega Drive",        7670453,  3579545,  true,  true,  7670453, Source::header,      3579545,  Source::header },
        { "PAL Mega Drive",         7600489,  3546893,  true,  true,  7600489, Source::header,      3546893,  Source::header },
        { "Master System (PSG)",    0,        3579545,  false, true,  FIXED_YM, Source::notUsed,    3579545,  Source::header },
        { "YM clock 0, YM written", 0,        3546893,  true,  true,  FIXED_YM, Source::absent,     3546893,  Source::header },
        { "SN clock 0, SN written", 7600489,  0,        true,  true,  7600489, Source::header,      FIXED_SN, Source::absent },
        { "absurdly fast clocks",   53693175, 53693175, true,  true,  FIXED_YM, Source::implausible, FIXED_SN, Source::implausible },
        { "absurdly slow clocks",   500,      500,      true,  true,  FIXED_YM, Source::implausible, FIXED_SN, Source::implausible },
        { "dual-chip bit masked",   0x80000000u | 7670453, 0xC0000000u | 3579545, true, true,
                                    7670453, Source::header, 3579545, Source::header },
    };
    // clang-format on
    TempFolder temp;
    // Each case gets a fresh engine and overwrites the same temporary file.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlaybackEngine engine;
        setFixed(engine);
        const auto file = timedLog(c.ymHeader, c.snHeader, c.writesYm, c.writesSn).writeTo(temp.file("t.vgm"));
        ASSERT_EQ(engine.loadFile(file), VgmFile::LoadStatus::loaded);
        // The judgement of the header clocks is available right after the load, whatever the mode.
        const auto timing = engine.getRecordedTiming();
        EXPECT_EQ(timing.ymSource, c.ymSource);
        EXPECT_EQ(timing.snSource, c.snSource);
        EXPECT_EQ(engine.getYmClock(), FIXED_YM) << "off: the fixed clocks stay";

        // Switching the mode on after the load applies the loaded tune's clocks at once.
        engine.setAsRecorded(true);
        EXPECT_EQ(engine.getYmClock(), c.ymClock);
        // The internal rate is the YM clock over 144 in integer division, e.g. 7670453 / 144 =
        // 53267, with remainder 5 dropped.
        EXPECT_EQ(engine.getInternalRate(), c.ymClock / 144);
        EXPECT_EQ(engine.getSnClock(), c.snClock);
        EXPECT_EQ(engine.getSnChip().getClock(), c.snClock);
        // As recorded, the log is read at its own 44.1 kHz whatever FIXED_RATE was.
        EXPECT_EQ(engine.getVgmRate(), 44100.0);
    }
}

TEST(RecordedTiming, FollowsEachTuneAndGivesTheFixedValuesBack)
{
    TempFolder temp;
    PlaybackEngine engine;
    setFixed(engine);
    // With no tune loaded, turning the mode on has nothing to apply, so the fixed clock stays.
    engine.setAsRecorded(true); // no tune yet: nothing to follow
    EXPECT_EQ(engine.getYmClock(), FIXED_YM);

    // The field value 0x20 sets the volume modifier, which gives a gain of 2 as checked below; the
    // NTSC log has modifier 0 and gain 1.
    const auto pal = timedLog(7600489, 3546893, true, true, 0x20).writeTo(temp.file("pal.vgm"));
    const auto ntsc = timedLog(7670453, 3579545, true, true).writeTo(temp.file("ntsc.vgm"));
    ASSERT_EQ(engine.loadFile(pal), VgmFile::LoadStatus::loaded);
    EXPECT_EQ(engine.getYmClock(), 7600489u);
    EXPECT_EQ(engine.getTuneGain(), 2.0f);
    ASSERT_EQ(engine.loadFile(ntsc), VgmFile::LoadStatus::loaded);
    EXPECT_EQ(engine.getYmClock(), 7670453u);
    EXPECT_EQ(engine.getSnClock(), 3579545u);
    EXPECT_EQ(engine.getTuneGain(), 1.0f);
    // The fixed values are still kept separately while the tune's own values are in use, so they
    // can be given back.
    EXPECT_EQ(engine.getFixedYmClock(), FIXED_YM);
    EXPECT_EQ(engine.getFixedVgmRate(), FIXED_RATE);

    // Turning the mode off restores every fixed value and the unit gain together.
    engine.setAsRecorded(false);
    EXPECT_EQ(engine.getYmClock(), FIXED_YM);
    EXPECT_EQ(engine.getInternalRate(), FIXED_YM / 144);
    EXPECT_EQ(engine.getSnClock(), FIXED_SN);
    EXPECT_EQ(engine.getVgmRate(), FIXED_RATE);
    EXPECT_EQ(engine.getTuneGain(), 1.0f);
    // While the mode is off, loading a tune with header clocks and a volume modifier changes
    // neither the clock nor the gain.
    ASSERT_EQ(engine.loadFile(pal), VgmFile::LoadStatus::loaded);
    EXPECT_EQ(engine.getYmClock(), FIXED_YM) << "off: a load changes nothing";
    EXPECT_EQ(engine.getTuneGain(), 1.0f);
}

// The gain is 2 to the power of the modifier over 32, e.g. 0x20 gives 2^(32/32) = 2. Bytes above
// 0xC0 count as negative (0xE0 is -32, so 0.5), and 0xC1 gives 0.25.
TEST(RecordedTiming, VolumeModifierGains)
{
    struct Case
    {
        uint8_t modifier;
        double gain;
    };
    for (const auto c : {Case{0x00, 1.0}, Case{0x20, 2.0}, Case{0xC1, 0.25}, Case{0xE0, 0.5}, Case{0xC0, 64.0},
                         Case{0xFF, std::exp2(-1.0 / 32.0)}, Case{0x10, std::sqrt(2.0)}})
        EXPECT_DOUBLE_EQ(RecordedTiming::volumeGain(c.modifier), c.gain) << std::hex << int(c.modifier);
}

TEST(RecordedTiming, LoopModifierAndBaseArithmetic)
{
    // The requested passes are scaled by the modifier over 16, rounded, and a modifier of 0 leaves
    // them as asked. The base is then subtracted and the result held at one or more, e.g. 3 × 8 /
    // 16 = 1.5, which rounds to 2.
    struct Case
    {
        uint32_t requested;
        uint8_t modifier;
        int base;
        uint32_t passes;
    };
    // clang-format off
    for (const auto c : {
             Case{ 2, 0x00,  0, 2 },  // no modifier: as asked
             Case{ 2, 0x10,  0, 2 },  // 16/16
             Case{ 1, 0x40,  0, 4 },  // a short figure meant to loop four times
             Case{ 2, 0x08,  0, 1 },  // halved
             Case{ 3, 0x08,  0, 2 },  // 1.5 rounds to 2
             Case{ 2, 0x00,  1, 1 },  // base taken off
             Case{ 2, 0x00, -2, 4 },  // a negative base adds passes
             Case{ 2, 0x00,  5, 1 },  // never below one pass
             Case{ 2, 0x01,  0, 1 },  // 2/16 rounds to 0: still one pass
         })
        // clang-format on
        EXPECT_EQ(RecordedTiming::loopPasses(c.requested, c.modifier, c.base), c.passes)
            << c.requested << " " << int(c.modifier) << " " << c.base;
}

// Fields count only if the version and header size cover them. 1.71 with a 0x80 header uses
// volume, base and loop modifier: 2 × 2 - (-1) = 5. 1.51 applies the loop modifier but not the
// base (4), and 1.50 applies neither.
TEST(RecordedTiming, HeaderFieldsCountOnlyWhereTheHeaderHasThem)
{
    TempFolder temp;
    // 0x7C volume 0x20, 0x7E base -1 (0xFF), 0x7F modifier 0x20.
    const uint32_t fields = 0x20u | (0xFFu << 16) | (0x20u << 24);
    struct Case
    {
        const char* what;
        uint32_t version, headerBytes;
        float gain;
        uint32_t passes; // of exportLoops 2
    };
    // clang-format off
    const Case cases[] = {
        { "1.71 with a long header", 0x171, 0x80, 2.0f, 5 }, // 2 × 2 + 1
        { "1.51: loop modifier only", 0x151, 0x80, 1.0f, 4 },
        { "1.50: none",              0x150, 0x80, 1.0f, 2 },
        { "1.71, commands at 0x40",  0x171, 0x40, 1.0f, 2 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        VgmWriter w;
        // The loop point comes before the first command, so the whole tune is the loop the passes
        // count.
        w.version(c.version).headerSize(c.headerBytes).loopHere().psg(0x9F).wait(4410);
        // With a 0x40 header, offset 0x7C would fall inside the command data, so the field is
        // written only when the header reaches it.
        if (c.headerBytes > 0x7C)
            w.field(0x7C, fields);
        PlaybackEngine engine;
        ASSERT_EQ(engine.loadFile(w.writeTo(temp.file("t.vgm"))), VgmFile::LoadStatus::loaded);
        engine.exportLoops = 2;
        // With the mode off, the header's loop fields are ignored and the requested passes stand.
        EXPECT_EQ(engine.getLoopPasses(), 2u) << "off: as asked";
        engine.setAsRecorded(true);
        EXPECT_EQ(engine.getTuneGain(), c.gain);
        EXPECT_EQ(engine.getLoopPasses(), c.passes);
    }
}

TEST(RecordedTiming, TheVolumeModifierScalesTheOutput)
{
    // Same clocks and rate as the fixed ones, so only the gain differs: the output doubles exactly.
    TempFolder temp;
    VgmWriter w;
    // The header clocks equal the fixed ones and the rate below is 44100, so turning the mode on
    // changes only the gain.
    w.version(0x171).headerSize(0x80).field(0x2C, FIXED_YM).field(0x0C, FIXED_SN).field(0x7C, 0x20);
    // SN76489 writes: latch channel 0's tone with low bits 5, high bits 1, then attenuation 0 on
    // channel 0, held for one second.
    w.psg(0x80 | 5).psg(0x01).psg(0x90).wait(44100).end();
    const auto file = w.writeTo(temp.file("loud.vgm"));

    // Only the left channel is compared; right is scratch shared by both renders.
    std::vector<float> plain(4096), loud(4096), right(4096);
    for (bool asRecorded : {false, true})
    {
        PlaybackEngine engine;
        setFixed(engine);
        engine.setVgmRate(44100.0);
        ASSERT_EQ(engine.loadFile(file), VgmFile::LoadStatus::loaded);
        engine.setAsRecorded(asRecorded);
        engine.setPlaying(true);
        auto& out = asRecorded ? loud : plain;
        engine.render(int(out.size()), out.data(), right.data(), nullptr, nullptr, nullptr);
    }
    double peak = 0.0;
    for (size_t i = 0; i < plain.size(); ++i)
    {
        // Doubling a float is exact, so the scaled output must match bit for bit.
        EXPECT_EQ(loud[i], 2.0f * plain[i]) << i;
        peak = std::max(peak, double(std::abs(plain[i])));
    }
    // The comparison would pass trivially on silence, so the plain output must be audible.
    EXPECT_GT(peak, 0.01);
}

TEST(RecordedTiming, ATrackHandedToAPlayingEngineRunsFromItsFirstBlockAtItsOwnClock)
{
    // A pack's next track comes through adoptTune while blocks are rendered: its header's clock is
    // requested before the hand-over, so the block that swaps it in also adopts its rate.
    TempFolder temp;
    PlaybackEngine engine(PlaybackEngine::Purpose::listening);
    setFixed(engine);
    engine.setAsRecorded(true);
    // The extra 441000-sample wait, ten seconds, keeps the PAL tune from ending during the test.
    const auto pal = timedLog(7600489, 3546893, true, true).wait(441000).end().writeTo(temp.file("pal.vgm"));

    std::atomic<bool> stop{false};
    std::atomic<int> palBlocks{0}, palBlocksAtAnotherRate{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(256), right(256);
            while (!stop.load())
            {
                engine.render(256, left.data(), right.data(), nullptr, nullptr, nullptr);
                // The player is read on the audio thread right after its own render, so it shows
                // which tune and rate that block used.
                const auto* player = engine.getPlayer(); // the audio thread's own view, between blocks
                if (player != nullptr && player->file->getFile() == pal)
                {
                    ++palBlocks;
                    // 7600489 / 144 = 52781. Any PAL block at another rate means the clock was
                    // applied after the swap instead of with it.
                    if (player->internalRate != double(7600489 / 144))
                        ++palBlocksAtAnotherRate;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    // Tracks 0, 2 and 4 are PAL, so the last tune handed over is PAL.
    for (int track = 0; track < 5; ++track)
    {
        const auto ntsc = timedLog(7670453, 3579545, true, true).end().writeTo(temp.file("ntsc.vgm"));
        auto previous = engine.adoptTune(PreparedTune::prepare(track % 2 == 0 ? pal : ntsc));
        // adoptTune hands back the replaced tune, which is released on this thread.
        previous.reset(); // freed here, off the audio thread
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The thread is stopped and joined before the counters are read.
    stop = true;
    audio.join();
    EXPECT_GT(palBlocks.load(), 0);
    EXPECT_EQ(palBlocksAtAnotherRate.load(), 0);
    EXPECT_EQ(engine.getYmClock(), 7600489u) << "the last track's own clock";
}

TEST(RecordedTiming, APacksTrackPlaysItsLoopAsOftenAsItsHeaderAsks)
{
    TempFolder temp;
    PlaybackEngine engine;
    setFixed(engine);
    engine.setTrackEnding(true, 2, 1.0); // a pack: two passes through the loop, a 1 s fade
    VgmWriter w;
    // Only the byte at 0x7F is set, so the volume stays at gain 1 while the loop modifier doubles
    // the passes.
    w.version(0x171).headerSize(0x80).field(0x7C, 0x20000000); // loop modifier 0x20: twice the passes
    const auto tune = w.psg(0x9F).wait(4410).loopHere().psg(0x9F).wait(44100).end().writeTo(temp.file("twice.vgm"));
    ASSERT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    // The intro of 0.1 s, the first loop pass of 1 s, one extra pass and the 1 s fade.
    EXPECT_NEAR(engine.getTrackLength(), 0.1 + 1.0 + 1.0 * 1 + 1.0, 1e-3) << "off: the pack's two passes";
    engine.setAsRecorded(true);
    // Two passes scaled by 0x20 / 16 give four, so three passes follow the first.
    EXPECT_NEAR(engine.getTrackLength(), 0.1 + 1.0 + 1.0 * 3 + 1.0, 1e-3) << "four passes, then the fade";
}

TEST(RecordedTiming, APacksNextTrackAsksForItsOwnClockAtTheGaplessHandOver)
{
    // The audio thread swaps the next track in after the fade; its clocks must not wait for the
    // panel to collect the finished track (up to a display tick at the old rate).
    TempFolder temp;
    PlaybackEngine engine(PlaybackEngine::Purpose::listening);
    setFixed(engine);
    engine.setAsRecorded(true);
    // One pass and no fade, so the NTSC tune ends after its 0.2 s and the queued track takes over.
    engine.setTrackEnding(true, 1, 0.0);
    const auto ntsc = timedLog(7670453, 3579545, true, true).wait(4410).end().writeTo(temp.file("ntsc.vgm"));
    const auto pal = timedLog(7600489, 3546893, true, true).wait(44100).end().writeTo(temp.file("pal.vgm"));
    ASSERT_EQ(engine.loadFile(ntsc), VgmFile::LoadStatus::loaded);
    ASSERT_EQ(engine.queueNextTrack(PreparedTune::prepare(pal)), nullptr);
    std::vector<float> left(256), right(256);
    // At most 400 blocks of 256 frames, stopping at the first track change.
    for (int block = 0; block < 400 && engine.getTrackChanges() == 0; ++block)
        engine.render(256, left.data(), right.data(), nullptr, nullptr, nullptr);
    ASSERT_EQ(engine.getTrackChanges(), 1u);
    // The clock is already the PAL one before takeFinishedTrack collects the NTSC track.
    EXPECT_EQ(engine.getYmClock(), 7600489u) << "asked for at the hand-over";
    EXPECT_EQ(engine.getSnClock(), 3546893u);
    engine.render(256, left.data(), right.data(), nullptr, nullptr, nullptr);
    EXPECT_EQ(engine.getPlayer()->internalRate, double(7600489 / 144)) << "the next block runs at it";
    // Collecting the finished track afterwards leaves the new clock in place.
    EXPECT_NE(engine.takeFinishedTrack(), nullptr);
    EXPECT_EQ(engine.getYmClock(), 7600489u);
}
