/*
 * Tests VgmPlayer by building VGM images with VgmWriter, compiling each into a player, and
 * stepping it against fake chips that record every FM register write, PSG byte and DAC store
 * together with the step on which it arrived. compile fixes the internal rate at 44100 and the
 * rate ratio at 1, so one Rig step is one log sample. The step number in each recording can
 * therefore be compared directly with log sample counts. The tests check the compiled event list,
 * lengths and loop fields, and then check playback over time: waits, loop passes, seek and rewind,
 * speed, DAC streams, malformed logs and, when present, real logs against their header totals.
 */
#include "engine/VgmPlayer.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testing_support::VgmWriter;

namespace
{
// Fake FM chip that the player drives through the free writeYM2612Register below and through
// assignments to dacValue; both record the rig's current step.
struct FakeFm
{
    struct Write
    {
        long step;
        uint8_t port, address, data;
    };
    // Records every store to the DAC, including stores of an unchanged value.
    struct Dac
    {
        // Reference back to the owning FakeFm, so each store is appended to its dac list stamped
        // with its current now.
        FakeFm& fm;
        Dac& operator=(int v)
        {
            // Stores are pushed without comparing to the last value, so a test can count exactly
            // how many bytes a stream delivered.
            fm.dac.push_back({fm.now, v});
            return *this;
        }
    };
    long now = 0; // steps so far, set by the runner
    std::vector<Write> writes;
    std::vector<std::pair<long, int>> dac; // (step, value) of every DAC store
    // Bound to this object when it is constructed, so the player's `dacValue = v` stores land in
    // dac above.
    Dac dacValue{*this};
};

// Records one FM register write with the step it happened on; port, address and data are kept as
// passed.
void writeYM2612Register(FakeFm& fm, uint8_t port, uint8_t address, uint8_t data)
{
    fm.writes.push_back({fm.now, port, address, data});
}

// Fake PSG: data bytes carry the step they arrived on, while stereo bytes are only collected.
struct FakePsg
{
    std::vector<std::pair<long, uint8_t>> data;
    std::vector<uint8_t> stereo;
    long now = 0;
    void writeData(uint8_t d) { data.push_back({now, d}); }
    void writeStereo(uint8_t d) { stereo.push_back(d); }
};

// Builds the image, hands it to a VgmFile, and wraps that in a player. Setting internalRate to
// 44100 and rateRatio to 1 makes one step equal one log sample, which every timing check in this
// file relies on.
std::unique_ptr<VgmPlayer> compile(const VgmWriter& w, double internalRate = 44100.0)
{
    const auto image = w.build();
    auto player =
        std::make_unique<VgmPlayer>(std::make_unique<VgmFile>(juce::File("/tmp/t.vgm"), image.data(), image.size()));
    player->internalRate = internalRate;
    player->rateRatio = 1.0;
    return player;
}

// Owns a player and the two fakes, and counts steps across repeated run calls.
struct Rig
{
    explicit Rig(std::unique_ptr<VgmPlayer> p) : player(std::move(p)) {}

    void run(long steps)
    {
        for (long i = 0; i < steps; ++i)
        {
            // Both fakes are stamped before the call, so anything the player writes during this
            // step carries this step's index.
            fm.now = psg.now = step;
            player->step(fm, psg);
            ++step;
        }
    }

    std::unique_ptr<VgmPlayer> player;
    FakeFm fm;
    FakePsg psg;
    long step = 0;
};
} // namespace

// ---- Compilation -------------------------------------------------------------------------------

TEST(VgmPlayer, WaitOf44100SamplesPutsTheNextWriteAtOneSecond)
{
    // One event at 1.0 s. Running 44105 steps goes a few samples past it so that it surely fires;
    // the write is expected within one step of sample 44100.
    Rig rig(compile(VgmWriter().wait(44100).psg(0x9F).end()));
    ASSERT_EQ(rig.player->eventCount, 1u);
    EXPECT_DOUBLE_EQ(rig.player->listEvents()[0].time, 1.0);
    rig.run(44105);
    ASSERT_EQ(rig.psg.data.size(), 1u);
    EXPECT_NEAR(double(rig.psg.data[0].first), 44100.0, 1.0);
    EXPECT_EQ(rig.psg.data[0].second, 0x9F);
}

// Short waits and DAC writes: 0x7n waits n+1, 0x8n writes the DAC then waits n.
struct WaitCase
{
    uint8_t command;
    uint32_t samplesAfter; // log samples the command adds
    // True for the DAC-write commands, which become an event themselves; the pure waits do not.
    bool makesEvent;
};

class VgmPlayerWaits : public ::testing::TestWithParam<WaitCase>
{
};

// The two-byte data block gives the DAC commands a byte to read. For 0x8F, the DAC write of 0x11
// to register 0x2A is event 0 at time 0, the wait of 15 follows, and the PSG write lands at
// 15/44100, which is also the total length.
TEST_P(VgmPlayerWaits, AddTheirSamplesAfterTheirEvent)
{
    const auto c = GetParam();
    auto player = compile(VgmWriter().dataBlock(0, {0x11, 0x22}).bytes({c.command}).psg(0x90).end());
    ASSERT_EQ(player->eventCount, c.makesEvent ? 2u : 1u);
    const auto events = player->listEvents();
    ASSERT_EQ(events.size(), player->eventCount);
    if (c.makesEvent)
    {
        EXPECT_EQ(events[0].time, 0.0);
        EXPECT_EQ(events[0].address, 0x2A);
        EXPECT_EQ(events[0].value, 0x11);
    }
    EXPECT_DOUBLE_EQ(events.back().time, c.samplesAfter / 44100.0);
    EXPECT_DOUBLE_EQ(player->totalLength, c.samplesAfter / 44100.0);
}

// The 0x62 and 0x63 cases expect fixed waits of 735 and 882 samples.
INSTANTIATE_TEST_SUITE_P(VgmPlayer, VgmPlayerWaits,
                         ::testing::Values(WaitCase{0x70, 1, false}, WaitCase{0x7F, 16, false}, WaitCase{0x80, 0, true},
                                           WaitCase{0x8F, 15, true}, WaitCase{0x62, 735, false},
                                           WaitCase{0x63, 882, false}));

// Bank bytes are 0xA0 + index, so a value read reveals its offset. After the seek to 5, 0x81 reads
// 0xA5 and waits 1, then 0x82 reads 0xA6 at 1/44100 and waits 2, giving 3 samples in all. The seek
// itself is event 0.
TEST(VgmPlayer, BankSeekThenDacWritesReadConsecutiveBytes)
{
    std::vector<uint8_t> bank(16);
    for (size_t i = 0; i < bank.size(); ++i)
        bank[i] = uint8_t(0xA0 + i);
    auto player = compile(VgmWriter().dataBlock(0, bank).bytes({0xE0, 5, 0, 0, 0, 0x81, 0x82}).end());
    ASSERT_EQ(player->eventCount, 3u);
    const auto events = player->listEvents();
    EXPECT_EQ(events[0].bankOffset, 5u);
    EXPECT_EQ(events[1].value, 0xA5);
    EXPECT_EQ(events[2].value, 0xA6);
    EXPECT_DOUBLE_EQ(events[2].time, 1 / 44100.0);
    EXPECT_DOUBLE_EQ(player->totalLength, 3 / 44100.0);
}

// If any operand count were wrong, an operand byte would be read as a command, ending the log or
// adding waits, and the lone PSG event would not come out as the only one.
TEST(VgmPlayer, SkippedAndUnknownCommandsKeepTheCommandStreamInStep)
{
    // Other chips' commands with 1, 2, 3 and 4 operands hold bytes that look like commands.
    auto player = compile(VgmWriter()
                              .bytes({0x30, 0x66, 0x5A, 0x66, 0x50, 0xB0, 0x61, 0x61, 0xC0, 0x66, 0x66, 0x66})
                              .bytes({0xE1, 0x66, 0x66, 0x66, 0x66, 0x01})
                              .psg(0x9F)
                              .end());
    ASSERT_EQ(player->eventCount, 1u);
    EXPECT_EQ(player->listEvents()[0].value, 0x9F);
}

// The PSG write is at 0 and the trailing wait of 4410 makes the length 0.1 s. finished must stay
// false at 4300 steps and be true by 4500; after that the position stays clamped at the end.
TEST(VgmPlayer, LengthIncludesTheWaitAfterTheLastCommand)
{
    Rig rig(compile(VgmWriter().psg(0x90).wait(4410).end()));
    EXPECT_DOUBLE_EQ(rig.player->totalLength, 0.1);
    EXPECT_DOUBLE_EQ(rig.player->unloopedLength, 0.1);
    EXPECT_FALSE(rig.player->looping);
    rig.run(4300);
    EXPECT_FALSE(rig.player->finished) << "the release after the last write is part of the tune";
    rig.run(200);
    EXPECT_TRUE(rig.player->finished);
    EXPECT_NEAR(rig.player->position, 0.1, 1.5 / 44100);
    const double end = rig.player->position;
    rig.run(100);
    EXPECT_EQ(rig.player->position, end) << "the position stays at the end";
}

TEST(VgmPlayer, LogWithoutEventsFinishesAtItsLength)
{
    // With no events, the 441-sample wait alone sets the length: the player is not finished at 400
    // steps but is by 450.
    Rig rig(compile(VgmWriter().wait(441).end()));
    EXPECT_EQ(rig.player->eventCount, 0u);
    rig.run(400);
    EXPECT_FALSE(rig.player->finished);
    rig.run(50);
    EXPECT_TRUE(rig.player->finished);
}

// ---- Looping -----------------------------------------------------------------------------------

TEST(VgmPlayer, EveryLoopPassLastsExactlyTheLoopLength)
{
    // Intro 1000 samples; loop = leading wait 500, a write, trailing wait 1500 (2000 samples).
    VgmWriter w;
    // Events: 0x81 at 0, 0x82 at 1500. Intro 1000, loop from 1000 to 3000, so loopEventIndex 1 is
    // the 0x82 write and the total is 3000.
    w.psg(0x81).wait(1000).loopHere().wait(500).psg(0x82).wait(1500).end();
    Rig rig(compile(w));
    auto& p = *rig.player;
    ASSERT_TRUE(p.looping);
    EXPECT_EQ(p.loopEventIndex, 1u);
    EXPECT_DOUBLE_EQ(p.loopTime, 1000 / 44100.0);
    EXPECT_DOUBLE_EQ(p.totalLength, 3000 / 44100.0);
    EXPECT_DOUBLE_EQ(p.loopedLength, p.totalLength);

    // The first pass ends at step 3000 (loop count 1), then five 2000-step loop passes bring it to
    // 6. The 0x82 writes fall at 1500, 3500, … 11500, six of them, each 2000 apart.
    rig.run(3000 + 2000 * 5 + 10);
    EXPECT_EQ(p.loopCount, 6u);
    std::vector<long> loopWrites;
    for (auto [step, d] : rig.psg.data)
        if (d == 0x82)
            loopWrites.push_back(step);
    ASSERT_EQ(loopWrites.size(), 6u);
    EXPECT_NEAR(double(loopWrites[0]), 1500.0, 1.0);
    for (size_t i = 1; i < loopWrites.size(); ++i)
        EXPECT_NEAR(double(loopWrites[i] - loopWrites[i - 1]), 2000.0, 1.0) << "pass " << i;
    EXPECT_FALSE(p.finished);
}

TEST(VgmPlayer, LoopPointAtAWaitStartsWithThatWait)
{
    VgmWriter w;
    // The loop point sits before the 735 wait, so the jump lands at time 0 (the wait itself) while
    // the next event after it is index 1.
    w.psg(0x81).loopHere().wait(735).psg(0x82).end();
    auto p = compile(w);
    EXPECT_EQ(p->loopEventIndex, 1u) << "the first event after the wait";
    EXPECT_DOUBLE_EQ(p->loopTime, 0.0) << "the jump lands on the wait itself";
    const auto image = w.build();
    // Reads only the low two bytes of the header loop-samples field, which suffices for 735.
    const uint32_t headerLoopSamples = uint32_t(image[0x20]) | uint32_t(image[0x21]) << 8;
    EXPECT_DOUBLE_EQ(p->totalLength - p->loopTime, headerLoopSamples / 44100.0);
}

TEST(VgmPlayer, LoopOffsetZeroPlaysOnceAndFinishes)
{
    VgmWriter w;
    // No loopHere, so the header loop offset stays zero.
    w.psg(0x81).wait(100).psg(0x82).wait(100).end();
    Rig rig(compile(w));
    EXPECT_FALSE(rig.player->looping);
    EXPECT_DOUBLE_EQ(rig.player->unloopedLength, rig.player->totalLength);
    rig.run(500);
    EXPECT_TRUE(rig.player->finished);
    EXPECT_EQ(rig.player->loopCount, 0u);
    EXPECT_EQ(rig.psg.data.size(), 2u);
}

TEST(VgmPlayer, LoopPointInsideAnOperandRestartsTheWholeTune)
{
    VgmWriter w;
    w.psg(0x81).wait(100).psg(0x82).wait(100).end();
    // Points the loop offset (relative to 0x1C) at byte 0x41, the operand of the first PSG
    // command, with 200 loop samples. The player restarts at event 0, so over 450 steps writes
    // fall at 0 and 100, at 200 and 300, then at 400, and two passes complete.
    w.field(0x1C, 0x40 + 1 - 0x1C).field(0x20, 200); // the operand byte of the first 0x50
    Rig rig(compile(w));
    ASSERT_TRUE(rig.player->looping);
    EXPECT_EQ(rig.player->loopEventIndex, 0u);
    rig.run(450);
    EXPECT_EQ(rig.player->loopCount, 2u);
    EXPECT_EQ(rig.psg.data.size(), 5u) << "writes at 0, 100, then 200 and 300, then 400 samples";
}

TEST(VgmPlayer, ZeroLengthLoopPlaysAsNoLoopInsteadOfHanging)
{
    VgmWriter atTheEnd;
    atTheEnd.psg(0x81).wait(100).loopHere().end();
    VgmWriter noLoopSamples; // a loop offset at the start, but 0 loop samples in the header
    // Loop offset at the start, but the loop-samples field is forced to 0 after building.
    noLoopSamples.loopHere().psg(0x81).wait(100).end().field(0x20, 0);
    for (const VgmWriter* w : {&atTheEnd, &noLoopSamples})
    {
        Rig rig(compile(*w));
        EXPECT_FALSE(rig.player->looping);
        rig.run(200);
        EXPECT_TRUE(rig.player->finished);
        EXPECT_EQ(rig.player->loopCount, 0u);
    }
}

// ---- Seek, rewind, speed -----------------------------------------------------------------------

TEST(VgmPlayer, SeekAppliesEarlierEventsAtOnceAndClearsFinished)
{
    // Ten FM writes 0.1 s apart with data 0 to 9, lasting 1.0 s. A seek to 0.5 replays the six
    // writes at 0.0 to 0.5 within a single step.
    VgmWriter w;
    for (int i = 0; i < 10; ++i)
        w.ym(0, 0x30, uint8_t(i)).wait(4410);
    w.end();
    Rig rig(compile(w));
    rig.run(50000);
    ASSERT_TRUE(rig.player->finished);

    rig.fm.writes.clear();
    rig.player->seek(rig.player->totalLength / 2);
    rig.run(1);
    ASSERT_EQ(rig.fm.writes.size(), 6u) << "writes at 0.0 … 0.5 s arrive in the first step";
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rig.fm.writes[size_t(i)].data, i);
    EXPECT_FALSE(rig.player->seeking);
    EXPECT_NEAR(rig.player->position, 0.5, 2 / 44100.0);
    EXPECT_FALSE(rig.player->finished) << "a seek before the end plays on from there";
    rig.run(50000);
    EXPECT_TRUE(rig.player->finished) << "and ends again";

    // rewind clears finished and puts the position back at zero.
    rig.player->rewind();
    EXPECT_FALSE(rig.player->finished);
    EXPECT_EQ(rig.player->position, 0.0);
}

TEST(VgmPlayer, SeekIntoTheTrailingWaitWorks)
{
    Rig rig(compile(VgmWriter().psg(0x81).wait(44100).end()));
    rig.player->seek(0.75);
    rig.run(1);
    EXPECT_NEAR(rig.player->position, 0.75, 2 / 44100.0);
    EXPECT_FALSE(rig.player->finished);
    rig.run(44100 / 4 + 5);
    EXPECT_TRUE(rig.player->finished);
    // A target past the 1.0 s length starts no seek.
    rig.player->seek(5.0); // past the end: nothing
    EXPECT_FALSE(rig.player->seeking);
}

TEST(VgmPlayer, SpeedTwoHalvesTheTimeBetweenEvents)
{
    VgmWriter w;
    w.psg(0x81).wait(4410).psg(0x82).end();
    Rig rig(compile(w));
    // At speed 2 the 4410-sample gap is crossed in about 2205 steps.
    rig.player->speed = 2.0;
    rig.run(3000);
    ASSERT_EQ(rig.psg.data.size(), 2u);
    EXPECT_NEAR(double(rig.psg.data[1].first - rig.psg.data[0].first), 2205.0, 1.0);
}

// ---- DAC streams -------------------------------------------------------------------------------

namespace
{
// Builds a log whose data block holds each index as a byte. It then sets up stream 0 on register
// 0x2A with data bank 0 and step 1, gives it the frequency (low three bytes written), starts it at
// dataStart, and waits one second.
VgmWriter streamLog(uint32_t frequency, uint32_t dataStart, uint32_t blockBytes)
{
    std::vector<uint8_t> block(blockBytes);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i);
    VgmWriter w;
    w.dataBlock(0, block);
    w.bytes({0x90, 0, 0x02, 0, 0x2A});
    w.bytes({0x91, 0, 0, 1, 0});
    w.bytes({0x92, 0, uint8_t(frequency), uint8_t(frequency >> 8), uint8_t(frequency >> 16), 0});
    w.bytes({0x93, 0, uint8_t(dataStart), uint8_t(dataStart >> 8), 0, 0, 0, 0, 0, 0, 0});
    w.wait(44100).end();
    return w;
}
} // namespace

TEST(VgmPlayer, StreamPlaysAt8000BytesPerSecondUpToTheLastButOneByte)
{
    // At 8000 bytes/s from byte 100, half a second (22050 steps) should yield about 4000 stores,
    // the first being block[100] = 100.
    Rig rig(compile(streamLog(8000, 100, 20000)));
    rig.run(44100 / 2);
    // Half a second of log time: 4000 bytes, from 100 on.
    const auto played = rig.fm.dac.size();
    EXPECT_NEAR(double(played), 4000.0, 3.0);
    EXPECT_EQ(rig.fm.dac.front().second, 100);

    // A 50-byte block played from 0 gives 49 stores with values 0 to 48; byte 49 is never stored.
    Rig shortBlock(compile(streamLog(8000, 0, 50)));
    shortBlock.run(44100);
    ASSERT_FALSE(shortBlock.fm.dac.empty());
    EXPECT_EQ(shortBlock.fm.dac.back().second, 48) << "the last byte of a block is not played";
    EXPECT_EQ(shortBlock.fm.dac.size(), 49u);
}

TEST(VgmPlayer, StreamWithFrequencyZeroPlaysOnce)
{
    // Frequency 0 gives a single store of block[10] = 10, and nothing after it.
    Rig rig(compile(streamLog(0, 10, 100)));
    rig.run(1000);
    ASSERT_EQ(rig.fm.dac.size(), 1u);
    EXPECT_EQ(rig.fm.dac[0].second, 10);
}

TEST(VgmPlayer, FastStartPlaysAChosenBlockFromItsStartAndStopHalts)
{
    VgmWriter w;
    // Two blocks of 0x11 and 0x22. Stream 3 is set to 44100 bytes/s with step 2 and started on
    // block 1. It is stopped after 10 samples, so about 10 stores of 0x22 are expected, and the
    // read position advances by 2 per store.
    w.dataBlock(0, std::vector<uint8_t>(100, 0x11)).dataBlock(0, std::vector<uint8_t>(100, 0x22));
    w.bytes({0x90, 3, 0x02, 0, 0x2A, 0x91, 3, 0, 2, 0, 0x92, 3, 0x44, 0xAC, 0, 0}); // 44100 bytes/s, step 2
    w.bytes({0x95, 3, 1, 0, 0});                                                    // block 1 from its start
    w.wait(10).bytes({0x94, 3}).wait(100).end();
    Rig rig(compile(w));
    rig.run(200);
    ASSERT_NEAR(double(rig.fm.dac.size()), 10.0, 1.0) << "one byte per log sample until the stop";
    for (auto [step, value] : rig.fm.dac)
        EXPECT_EQ(value, 0x22);
    EXPECT_FALSE(rig.player->streams[3].active);
    EXPECT_NEAR(double(rig.player->streams[3].readPosition), 2.0 * rig.fm.dac.size(), 0.5);
}

TEST(VgmPlayer, StreamCommandsWithoutAStreamOrBlockAreIgnored)
{
    VgmWriter w;
    // Neither stream 7 nor any block exists here, so both commands must leave the DAC untouched
    // and stream 1 inactive.
    w.bytes({0x93, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0});       // stream 7 never created
    w.bytes({0x90, 1, 0x02, 0, 0x2A, 0x95, 1, 3, 0, 0}); // block 3 does not exist
    w.wait(100).end();
    Rig rig(compile(w));
    rig.run(200);
    EXPECT_TRUE(rig.fm.dac.empty());
    EXPECT_FALSE(rig.player->streams[1].active);
}

TEST(VgmPlayer, MalformedLogsCompileWithoutCrashing)
{
    // The fixed seed makes the 200 random logs repeatable. Each also gets a random loop offset
    // below 400, and after 2000 steps the event index must not pass the event count.
    juce::Random random(1234);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> bytes(size_t(random.nextInt(300)));
        for (auto& b : bytes)
            b = uint8_t(random.nextInt(256));
        VgmWriter w;
        w.bytes(bytes).field(0x1C, uint32_t(random.nextInt(400)));
        Rig rig(compile(w));
        rig.run(2000);
        EXPECT_LE(rig.player->eventIndex, rig.player->eventCount);
    }
}

// ---- Real logs (optional: only when the shared folder is present) --------------------------------

TEST(VgmPlayer, RealLogsKeepTheHeaderLengths)
{
    // The test is skipped rather than failed when the shared folder is absent.
    const auto folder = testing_support::sharedVgmFolder();
    if (folder == juce::File())
        GTEST_SKIP() << "no shared VGM folder";
    int checked = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.vgm;*.vgz"))
    {
        auto loaded = VgmFile::load(entry.getFile());
        ASSERT_TRUE(loaded.ok()) << entry.getFile().getFileName();
        const auto info = loaded.file->getInfo();
        VgmPlayer player(std::move(loaded.file));
        SCOPED_TRACE(entry.getFile().getFileName().toStdString());
        // Some loggers write a header total one sample short of the sum of the waits.
        EXPECT_NEAR(player.totalLength * 44100.0, double(info.totalSamples), 1.01);
        if (player.looping)
        {
            // For looping logs, the span from the loop time to the end must match the header loop
            // samples within one sample.
            EXPECT_NEAR((player.totalLength - player.loopTime) * 44100.0, double(info.loopSamples), 1.01);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(VgmPlayer, SeekMovesAPlayingStreamToTheTarget)
{
    // Stream from byte 100 at 8000 bytes/s, started at 0; a seek to 0.5 s lands 4000 bytes in.
    Rig rig(compile(streamLog(8000, 100, 20000)));
    // A stream started at time 0 from byte 100 at 8000 bytes/s is 4000 bytes further on at 0.5 s,
    // and its next store is scheduled after the target.
    rig.player->seek(0.5);
    rig.run(1);
    const auto& stream = rig.player->streams[0];
    ASSERT_TRUE(stream.active);
    EXPECT_NEAR(double(stream.readPosition), 100.0 + 4000.0, 2.0);
    EXPECT_GT(stream.nextTime, 0.5);

    // From there on it plays at its own rate, not one byte per step.
    const auto before = rig.fm.dac.size();
    // 4410 steps is 0.1 s, which is 800 stores. The last value is compared as uint8_t because
    // block bytes hold the index modulo 256.
    rig.run(4410);
    EXPECT_NEAR(double(rig.fm.dac.size() - before), 800.0, 2.0);
    EXPECT_NEAR(double(rig.fm.dac.back().second), double(uint8_t(100 + 4000 + 800)), 2.0);
}

TEST(VgmPlayer, StreamPlayingAcrossTheLoopPointGoesOnAfterTheJump)
{
    // 60000 bytes of 0x40 outlast the 2400 bytes read over three 0.1 s passes. The stream runs at
    // 8000 bytes/s from byte 0, with a 4410-sample intro and a 4410-sample loop holding one PSG
    // write.
    std::vector<uint8_t> block(60000, 0x40);
    VgmWriter w;
    w.dataBlock(0, block);
    w.bytes({0x90, 0, 0x02, 0, 0x2A, 0x91, 0, 0, 1, 0, 0x92, 0, 0x40, 0x1F, 0, 0}); // 8000 bytes/s
    w.bytes({0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    w.wait(4410).loopHere().psg(0x9F).wait(4410).end(); // intro 0.1 s, loop 0.1 s
    Rig rig(compile(w));
    ASSERT_TRUE(rig.player->looping);

    // Passes: intro, loop, loop again; each 0.1 s of a stream that never stops.
    for (int pass = 0; pass < 3; ++pass)
    {
        const auto before = rig.fm.dac.size();
        rig.run(4410);
        EXPECT_NEAR(double(rig.fm.dac.size() - before), 800.0, 2.0) << "pass " << pass;
    }
    // The end of the log at 8820 steps counts pass 1 and 13230 counts pass 2; the extra 5 steps
    // make sure the second has been counted.
    rig.run(5);
    EXPECT_EQ(rig.player->loopCount, 2u);
}

TEST(VgmPlayer, FastStartTakesA16BitBlockId)
{
    VgmWriter w;
    // Only block 256 is filled with 0x77. If the id were read as 8 bits, the stream would play
    // block 0's 0x11 instead.
    for (int b = 0; b < 257; ++b)
        w.dataBlock(0, std::vector<uint8_t>(8, uint8_t(b == 256 ? 0x77 : 0x11)));
    w.bytes({0x90, 0, 0x02, 0, 0x2A, 0x91, 0, 0, 1, 0, 0x92, 0, 0x44, 0xAC, 0, 0});
    w.bytes({0x95, 0, 0x00, 0x01, 0}); // block 256
    w.wait(100).end();
    Rig rig(compile(w));
    rig.run(50);
    ASSERT_FALSE(rig.fm.dac.empty());
    for (auto [step, value] : rig.fm.dac)
        EXPECT_EQ(value, 0x77);
    EXPECT_EQ(rig.player->streams[0].blockId, 256);
}

TEST(VgmPlayer, PcmRamWriteSkipsItsOperandsInsteadOfEndingTheLog)
{
    // 0x68 carries 11 operand bytes, the first of them 0x66.
    VgmWriter w;
    // If 0x68 ended the log at its 0x66 operand, the length would be 0. Parsed correctly, the
    // second write is at 1.0 s and the length is 1 + 9 = 10 s.
    w.psg(0x81).bytes({0x68, 0x66, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    w.wait(44100).psg(0x82).wait(44100 * 9).end();
    auto player = compile(w);
    EXPECT_DOUBLE_EQ(player->totalLength, 10.0);
    ASSERT_EQ(player->eventCount, 2u);
    EXPECT_EQ(player->listEvents()[1].value, 0x82);
    EXPECT_DOUBLE_EQ(player->listEvents()[1].time, 1.0);
}
