// What survives and what starts over when the engine loads, seeks and rewinds: chip state, mute
// flags, the play position; and that a seek is done before the audio thread sees it.

#include "chips/YM2612Registers.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
/** FM channel 1 (index 0): a sine on operator 4, keyed on. */
VgmWriter& fmSine(VgmWriter& w)
{
    // 0xB0 = 0x07 picks the algorithm in which every operator reaches the output, and 0xB4 = 0xC0
    // turns on both sides. The block/F-number high byte at 0xA4 is written before 0xA0, because
    // the chip latches the pair on the low-byte write.
    w.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0xC0).ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69);
    // Total level 0x7F is the greatest attenuation, so operators 1 to 3 add nothing and only
    // operator 4 is heard.
    for (uint8_t slot : {0x40, 0x44, 0x48})
        w.ym(0, slot, 0x7F); // operators 1-3 silent
    // Operator 4 gets multiple 1, total level 0 (loudest), attack 0x1F (fastest), no decay and
    // release 0x0F, so it reaches full level at once and holds it while keyed.
    w.ym(0, 0x3C, 0x01).ym(0, 0x4C, 0x00).ym(0, 0x5C, 0x1F).ym(0, 0x6C, 0).ym(0, 0x7C, 0).ym(0, 0x8C, 0x0F);
    // The upper nibble 0xF keys on all four operators, and the low bits 0 select the first
    // channel.
    return w.ym(0, 0x28, 0xF0);
}

/** PSG tone 1 at full volume, panned right only (Game Gear stereo). */
VgmWriter& psgToneRight(VgmWriter& w)
{
    // The two tone writes give a period of 0x4E (78): low nibble E from 0x8E, high six bits 0x04
    // from the second byte. Attenuation 0 is full volume. stereo(0x01) leaves only the right side
    // of tone 1 enabled.
    return w.stereo(0x01).psg(0x80 | 0x0E).psg(0x04).psg(0x90);
}

// Renders 480-frame blocks and returns the largest absolute sample seen on either side. The
// chip-output and scope pointers are null, so only the mix is produced.
double peakOf(PlaybackEngine& engine, int blocks)
{
    std::vector<float> left(480), right(480);
    double peak = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        engine.render(480, left.data(), right.data(), nullptr, nullptr, nullptr);
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, double(std::abs(left[i])), double(std::abs(right[i]))});
    }
    return peak;
}

// Each test gets a fresh engine and its own temporary folder. write() stores a log there and
// returns its file.
struct EngineResets : ::testing::Test
{
    juce::File write(const VgmWriter& w, const char* name) { return w.writeTo(tmp.file(name)); }

    TempFolder tmp;
    PlaybackEngine engine;
};
} // namespace

TEST_F(EngineResets, MutesStayInForceAcrossLoadSeekAndRewind)
{
    VgmWriter w;
    fmSine(w);
    psgToneRight(w).wait(2 * 44100).end();
    const auto tune = write(w, "tune.vgm");
    ASSERT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    const double audible = peakOf(engine, 40);
    ASSERT_GT(audible, 0.05);

    // Per the notes, index 0 is FM channel 1 and index 6 is PSG tone 1, the only two channels the
    // tune sounds.
    engine.setChannelMuted(0, true); // FM channel 1
    engine.setChannelMuted(6, true); // PSG tone 1
    // The actions run one after another on the same engine, so the mutes must outlast all four in
    // sequence. The last seek, to 10 s, goes past the end of the 2 s log.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"seek", [&] { engine.seek(0.5); }},
        {"load", [&] { engine.loadFile(tune); }},
        {"rewind", [&] { engine.rewind(); }},
        {"seek to the end", [&] { engine.seek(10.0); }},
    };
    for (const auto& [name, action] : actions)
    {
        SCOPED_TRACE(name);
        action();
        EXPECT_TRUE(engine.isChannelMuted(0));
        EXPECT_TRUE(engine.isChannelMuted(6));
        // The mute must reach the chip objects, not only the engine's flags. The check on FM
        // channel index 1 shows that only the muted channel is affected.
        EXPECT_TRUE(engine.getYmChip().isMuted(0));
        EXPECT_TRUE(engine.getSnChip().isMuted(0));
        EXPECT_FALSE(engine.getYmChip().isMuted(1));
        peakOf(engine, 10); // the filters settle
        // The limit is relative: below 1 % of the unmuted peak measured before any mute was set.
        EXPECT_LT(peakOf(engine, 20), 0.01 * audible) << "both sounding channels are muted";
    }

    engine.setChannelMuted(0, false);
    // Unmuting and seeking must make the chip sound again, at least half as loud as at first.
    engine.seek(0.5);
    EXPECT_FALSE(engine.getYmChip().isMuted(0));
    EXPECT_GT(peakOf(engine, 40), 0.5 * audible);
}

TEST_F(EngineResets, PsgStartsFromItsPowerOnStateOnLoadSeekAndRewind)
{
    // Silence for a second, then a PSG tone and noise with Game Gear panning: nothing before 1 s.
    VgmWriter late;
    late.wait(44100);
    psgToneRight(late).psg(0xE4).psg(0xF0).wait(44100).end();
    VgmWriter fmOnly;
    fmSine(fmOnly).wait(44100).end();
    const auto lateFile = write(late, "late.vgm");
    const auto fmFile = write(fmOnly, "fm.vgm");

    const std::pair<const char*, std::function<void()>> actions[] = {
        {"load of a tune without PSG writes", [&] { engine.loadFile(fmFile); }},
        {"seek before the PSG writes", [&] { engine.seek(0.5); }},
        {"rewind", [&] { engine.rewind(); }},
    };
    for (const auto& [name, action] : actions)
    {
        SCOPED_TRACE(name);
        // Each case starts by reloading and seeking to 1.5 s, past the writes at 1 s. This takes
        // the PSG out of its power-on state (volume 0 instead of 15, left side off) before the
        // action under test runs.
        ASSERT_EQ(engine.loadFile(lateFile), VgmFile::LoadStatus::loaded);
        engine.seek(1.5);
        const auto& psg = engine.getSnChip();
        ASSERT_EQ(psg.volume[0], 0) << "the tone sounds after 1 s";
        ASSERT_FALSE(psg.leftEnabled[0]);

        action();
        // Power-on state: all four attenuations at 15 (silent), periods 0, noise control 0, both
        // sides enabled and the shift register at 0x8000. The log loaded in the first case has no
        // PSG writes, and the seek and rewind land before 1 s, so only a reset can produce this
        // state.
        EXPECT_EQ(psg.volume, (std::array<uint8_t, 4>{15, 15, 15, 15}));
        EXPECT_EQ(psg.period, (std::array<uint16_t, 3>{}));
        EXPECT_EQ(psg.noiseControl, 0);
        EXPECT_EQ(psg.leftEnabled, (std::array<bool, 4>{true, true, true, true}));
        EXPECT_EQ(psg.lfsr, 0x8000);
    }
}

TEST_F(EngineResets, SeekIsDoneWhenTheCallReturnsAndMatchesAFastForwardFromReset)
{
    // The values are i × 7 mod 256, so neighbouring bytes differ.
    std::vector<uint8_t> drum(20000);
    for (size_t i = 0; i < drum.size(); ++i)
        drum[i] = uint8_t(i * 7);
    VgmWriter w;
    w.dataBlock(0, drum);
    // Stream commands 0x90 to 0x92 set up stream 0, bind it to data bank 0 and set its rate. The
    // rate bytes 0x40 0x1F read little-endian as 0x1F40 = 8000.
    w.bytes({0x90, 0, 0x02, 0, 0x2A, 0x91, 0, 0, 1, 0, 0x92, 0, 0x40, 0x1F, 0, 0}); // 8000 bytes/s
    fmSine(w).ym(0, 0x2B, 0x80);
    for (int i = 0; i < 40; ++i)
    {
        w.ym(0, 0xA0, uint8_t(i * 5)).psg(uint8_t(0x80 | (i & 0x0F))).psg(uint8_t(i & 0x3F));
        // At step 10 (0.5 s in), command 0x93 starts the stream at data offset 100. A seek to 1.2
        // s lands after that point, so the seek has to bring the stream's read position and timing
        // along as well.
        if (i == 10)
            w.bytes({0x93, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0});
        // Each step waits 2205 samples (50 ms at 44100 Hz), so 40 steps make 2 s of log.
        w.wait(2205);
    }
    const auto file = write(w.end(), "rich.vgm");
    ASSERT_EQ(engine.loadFile(file), VgmFile::LoadStatus::loaded);
    // Playing 30 blocks first means the seek starts from a played state, not from a fresh load.
    peakOf(engine, 30);

    const double target = 1.2;
    engine.seek(target);
    // Nothing is left for the audio thread: the position is already there.
    EXPECT_FALSE(engine.isSeeking());
    EXPECT_EQ(engine.getSeekTarget(), target);
    // The position must lie within two internal-rate samples of the target.
    EXPECT_NEAR(engine.getPosition(), target, 2.0 / engine.getInternalRate());

    // The same fast-forward on a player of its own and freshly reset chips.
    auto loaded = VgmFile::load(file);
    ASSERT_TRUE(loaded.ok());
    // The reference uses the engine's internal rate and PSG clock but default chips. If the
    // results match, the engine's seek equals a reset followed by the same fast-forward.
    VgmPlayer reference(std::move(loaded.file));
    reference.internalRate = engine.getInternalRate();
    YM2612Chip ym;
    SN76489Chip sn(engine.getInternalRate(), engine.getSnClock());
    reference.seek(target);
    reference.fastForward(ym, sn);

    const VgmPlayer& played = *engine.getPlayer();
    EXPECT_EQ(played.position, reference.position);
    EXPECT_EQ(played.eventIndex, reference.eventIndex);
    EXPECT_EQ(played.streams[0].readPosition, reference.streams[0].readPosition);
    EXPECT_EQ(played.streams[0].nextTime, reference.streams[0].nextTime);

    const YM2612Chip& live = engine.getYmChip();
    EXPECT_EQ(live.dacEnabled, ym.dacEnabled);
    EXPECT_EQ(live.dacValue, ym.dacValue);
    for (int c = 0; c < 6; ++c)
    {
        const auto& a = *live.getChannel(c);
        const auto& b = *ym.getChannel(c);
        EXPECT_EQ(a.fnum, b.fnum);
        EXPECT_EQ(a.block, b.block);
        EXPECT_EQ(a.algorithm, b.algorithm);
        for (int op = 0; op < 4; ++op)
        {
            const auto& x = *a.getOperator(op);
            const auto& y = *b.getOperator(op);
            EXPECT_EQ(x.totalLevel, y.totalLevel);
            EXPECT_EQ(x.attackRate, y.attackRate);
            EXPECT_EQ(x.keyOn, y.keyOn);
            EXPECT_EQ(x.lastKey, y.lastKey);
            EXPECT_EQ(x.level, y.level);
            EXPECT_EQ(x.egState, y.egState);
        }
    }
    const SN76489Chip& psg = engine.getSnChip();
    EXPECT_EQ(psg.volume, sn.volume);
    EXPECT_EQ(psg.period, sn.period);
    EXPECT_EQ(psg.lfsr, sn.lfsr);
}

TEST_F(EngineResets, RenderDoesNotWaitForALockHeldElsewhere)
{
    VgmWriter w;
    fmSine(w).wait(44100).end();
    ASSERT_EQ(engine.loadFile(write(w, "tune.vgm")), VgmFile::LoadStatus::loaded);
    peakOf(engine, 20);
    const uint64_t before = engine.getSkippedBlocks();

    bool renderedWhileHeld = false;
    // The buffers are filled with 1.0 so that zeros afterwards prove render wrote the silence
    // itself.
    std::vector<float> left(480, 1.0f), right(480, 1.0f);
    std::future<uint32_t> rendering;
    // The lambda runs with the chip lock held. render is started on another thread inside it, so
    // the render can only finish in time by not waiting for that lock.
    engine.withChips(
        [&](YM2612Chip&, SN76489Chip&)
        {
            rendering =
                std::async(std::launch::async,
                           [&] { return engine.render(480, left.data(), right.data(), nullptr, nullptr, nullptr); });
            // A generous guard: a render that waits for the lock never finishes while it is held.
            renderedWhileHeld = rendering.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        });
    // render returns 0 for the block it skipped.
    EXPECT_EQ(rendering.get(), 0u);
    EXPECT_TRUE(renderedWhileHeld);
    // The skip is counted exactly once.
    EXPECT_EQ(engine.getSkippedBlocks(), before + 1);
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0.0f) << "a skipped block is silence";
    EXPECT_EQ(*std::max_element(right.begin(), right.end()), 0.0f);
    EXPECT_GT(peakOf(engine, 20), 0.05) << "the next block plays on";
}
