// The multi-track export's stem plans: what the log reading proves, and that a planned export gives
// the same bits as one with a converter for every side.

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
constexpr int numStems = 10;

/** Channel 0-5 of the YM2612: its port and the low address bits. */
VgmWriter& pan(VgmWriter& w, int channel, uint8_t bits)
{
    return w.ym(channel / 3, uint8_t(0xB4 + channel % 3), bits);
}

VgmWriter& key(VgmWriter& w, int channel, bool on)
{
    return w.ym(0, 0x28, uint8_t((on ? 0xF0 : 0x00) | (channel % 3 + 4 * (channel / 3))));
}

/** An algorithm-7 voice whose four operators sound at once, at a channel-dependent pitch. */
VgmWriter& voice(VgmWriter& w, int channel)
{
    const int port = channel / 3;
    const uint8_t low = uint8_t(channel % 3);
    for (uint8_t slot : {0x00, 0x04, 0x08, 0x0C})
    {
        w.ym(port, uint8_t(0x30 + slot + low), 0x01).ym(port, uint8_t(0x40 + slot + low), 0x10);
        w.ym(port, uint8_t(0x50 + slot + low), 0x1F).ym(port, uint8_t(0x80 + slot + low), 0x0F);
    }
    w.ym(port, uint8_t(0xB0 + low), 0x07).ym(port, uint8_t(0xA4 + low), uint8_t(0x20 + channel));
    return w.ym(port, uint8_t(0xA0 + low), 0x69);
}

/** Every stem of an export with plans on and off; frames in stem order, left then right. */
struct StemRender
{
    std::vector<float> left, right;
    StemPlan plan{};
    int mismatches = 0;
};

/** The export's ladder threshold (the tuning's default); below 0, a cleared FM side is exactly 0. */
constexpr double exportThreshold = 0.0001;
constexpr double zeroingThreshold = -0.0001;

/** planesOnChipHalf >= 0: in the export's two halves, that many planes finished by the chip half. */
StemRender renderStems(const juce::File& tune, bool plans, uint32_t deviceRate, double ladderThreshold,
                       const std::function<void(PlaybackEngine&)>& afterRestart = {}, int maxBatches = 10000,
                       int planesOnChipHalf = -1)
{
    PlaybackEngine engine;
    StemRender out;
    if (engine.loadFile(tune) != VgmFile::LoadStatus::loaded)
        return out;
    engine.setDeviceRate(deviceRate);
    engine.setLadderFXThreshold(ladderThreshold);
    engine.setStemPlansEnabled(plans);
    engine.restartForExport();
    engine.setPlaying(true);
    if (afterRestart)
        afterRestart(engine);
    out.plan = engine.getStemPlan();
    constexpr int frames = 256;
    std::vector<float> left(numStems * frames), right(left.size());
    PlaybackEngine::OfflineBatch halves;
    engine.prepareOfflineBatch(halves, frames, true);
    for (int batch = 0; batch < maxBatches && !engine.exportFinished; ++batch)
    {
        if (planesOnChipHalf < 0)
        {
            engine.renderChannelsOffline(frames, left.data(), right.data());
        }
        else
        {
            engine.renderOfflineChips(halves, planesOnChipHalf);
            engine.renderOfflineOutput(halves, left.data(), right.data());
        }
        out.left.insert(out.left.end(), left.begin(), left.end());
        out.right.insert(out.right.end(), right.begin(), right.end());
    }
    out.mismatches = engine.getStemSideMismatches();
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

using S = StemSides;
} // namespace

TEST(StemSides, ThePlanFollowsThePanStatesEachChannelSoundsIn)
{
    const auto pansBeforeKeyOn = []
    {
        VgmWriter w;
        const uint8_t pans[] = {0xC0, 0x80, 0x40, 0x00, 0x80};
        for (int c = 0; c < 5; ++c)
            pan(voice(w, c), c, pans[c]);
        for (int c = 0; c < 5; ++c)
            key(w, c, true);
        pan(w.wait(4410), 4, 0xC0); // the fifth channel moves to both sides while it sounds
        return w.wait(4410).end();
    };
    const auto pansAfterKeyOn = []
    {
        VgmWriter w;
        // The reset state (both sides) is heard before the pan write; the DAC makes the sixth sound.
        pan(key(voice(w, 0), 0, true), 0, 0x80);
        key(voice(w, 1), 1, true);
        pan(w.ym(0, 0x2B, 0x80), 5, 0x40);
        return w.wait(4410).end();
    };
    const auto gameGearStereo = []
    {
        VgmWriter w;
        w.psg(0x8E).psg(0x0F).psg(0x90).stereo(0xFF).wait(2000).stereo(0xFE).wait(2000).stereo(0x00);
        return w.wait(2000).end();
    };
    const auto panChangedInTheLoop = [](bool loop)
    {
        VgmWriter w;
        pan(voice(w, 0), 0, 0x80);
        if (loop)
            w.loopHere();
        // A later pass plays the right-only write while the key is still on from the pass before.
        pan(w.wait(2000), 0, 0x40).wait(2000);
        pan(w, 0, 0x80);
        key(w, 0, true);
        return w.wait(2000).end();
    };

    struct Case
    {
        const char* name;
        VgmWriter log;
        StemPlan expected;
    };
    const S fmQuiet = S::silent;
    const Case cases[] = {
        {"pans set before the first key-on",
         pansBeforeKeyOn(),
         {S::equal, S::leftOnly, S::rightOnly, S::silent, S::separate, fmQuiet, S::equal, S::equal, S::equal,
          S::equal}},
        {"pans set after the key-on and the DAC",
         pansAfterKeyOn(),
         {S::separate, S::equal, fmQuiet, fmQuiet, fmQuiet, S::separate, S::equal, S::equal, S::equal, S::equal}},
        {"Game Gear stereo",
         gameGearStereo(),
         {fmQuiet, fmQuiet, fmQuiet, fmQuiet, fmQuiet, fmQuiet, S::separate, S::equal, S::equal, S::equal}},
        {"a pan changed in the loop",
         panChangedInTheLoop(true),
         {S::separate, fmQuiet, fmQuiet, fmQuiet, fmQuiet, fmQuiet, S::equal, S::equal, S::equal, S::equal}},
        {"the same without a loop",
         panChangedInTheLoop(false),
         {S::leftOnly, fmQuiet, fmQuiet, fmQuiet, fmQuiet, fmQuiet, S::equal, S::equal, S::equal, S::equal}},
    };
    TempFolder tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaybackEngine engine;
        ASSERT_EQ(engine.loadFile(c.log.writeTo(tmp.file("plan.vgm"))), VgmFile::LoadStatus::loaded);
        engine.restartForExport();
        for (int stem = 0; stem < numStems; ++stem)
            EXPECT_EQ(int(engine.getStemPlan()[size_t(stem)]), int(c.expected[size_t(stem)])) << "stem " << stem;
    }
}

TEST(StemSides, ClearedSidesAreZerosOrRepeatTheFirstClearedFmSide)
{
    // Per stem "left right": c its own converter, z zeros, a number the side it repeats.
    const auto describe = [](const SideSources& sources)
    {
        std::string text;
        for (size_t side = 0; side < sources.size(); ++side)
        {
            const auto& source = sources[side];
            text += source.kind == SideSource::Kind::converter ? "c"
                    : source.kind == SideSource::Kind::zeros   ? "z"
                                                               : std::to_string(source.side);
            text += side % 2 == 0 ? " " : side + 1 < sources.size() ? " | " : "";
        }
        return text;
    };
    const StemPlan plan = {S::equal,  S::leftOnly, S::rightOnly, S::silent,   S::separate,
                           S::silent, S::equal,    S::leftOnly,  S::separate, S::silent};
    EXPECT_EQ(describe(routeStemSides(plan, true)), "c 0 | c z | z c | z z | c c | z z | c 12 | c z | c c | z z");
    // Channels 1-5 share the first cleared side (3); the sixth channel's cleared sides share their own.
    EXPECT_EQ(describe(routeStemSides(plan, false)), "c 0 | c c | 3 c | 3 3 | c c | c 10 | c 12 | c z | c c | z z");
    // Without the DAC the sixth channel's cleared value is the others' (a Master System log's six).
    EXPECT_EQ(describe(routeStemSides(plan, false, false)),
              "c 0 | c c | 3 c | 3 3 | c c | 3 3 | c 12 | c z | c c | z z");
}

TEST(StemSides, PlannedExportsGiveTheBitsOfAConverterPerSide)
{
    // Logs of random pans, key changes, Game Gear stereo bytes, DAC switches and loops: mostly one pan
    // per channel (what plans pay for), sometimes any pan at any time (what they must refuse).
    TempFolder tmp;
    int plannedStems = 0;
    for (int seed = 0; seed < 24; ++seed)
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random{uint32_t(seed)};
        const auto chance = [&](int percent) { return int(random() % 100) < percent; };
        constexpr uint8_t pans[] = {0xC0, 0x80, 0x40, 0x00};
        VgmWriter w;
        for (int c = 0; c < 6; ++c)
            if (chance(80))
                pan(voice(w, c), c, uint8_t(pans[random() % 4] | (random() % 0x40)));
        if (chance(30))
            w.stereo(chance(50) ? 0xFF : uint8_t(random()));
        w.psg(uint8_t(0x80 | (random() % 16))).psg(0x08).psg(0x92).psg(0xE4).psg(0xF3);
        const bool loops = chance(50);
        for (int event = 0; event < 40; ++event)
        {
            if (loops && event == 20)
                w.loopHere();
            const int c = int(random() % 6);
            switch (random() % 6)
            {
            case 0:
                if (chance(25))
                    pan(w, c, uint8_t(pans[random() % 4] | (random() % 0x40)));
                break;
            case 1:
                if (chance(15))
                    w.stereo(uint8_t(random()));
                break;
            case 2:
                w.ym(0, 0x2B, chance(20) ? 0x80 : 0x00);
                break;
            default:
                key(w, c, chance(70));
                break;
            }
            w.wait(200 + random() % 800);
        }
        const auto tune = w.end().writeTo(tmp.file("random.vgm"));

        const uint32_t rates[] = {48000, 44100, 96000, 22050};
        const uint32_t rate = rates[seed % 4];
        const double threshold = seed % 3 == 0 ? exportThreshold : zeroingThreshold;
        // Some in the export's two halves, where a side may repeat one the other half made.
        const auto planned = renderStems(tune, true, rate, threshold, {}, 10000, seed % 2 == 1 ? seed % 10 : -1);
        const auto separate = renderStems(tune, false, rate, threshold);
        ASSERT_FALSE(separate.left.empty());
        EXPECT_EQ(planned.mismatches, 0);
        EXPECT_TRUE(sameBits(planned.left, separate.left) && sameBits(planned.right, separate.right));
        for (const auto sides : planned.plan)
            plannedStems += sides != S::separate ? 1 : 0;
        for (const auto sides : separate.plan)
            EXPECT_EQ(int(sides), int(S::separate));
    }
    EXPECT_GT(plannedStems, 24 * 5) << "the cases hardly exercise the plans";
}

TEST(StemSides, ABlockThatBreaksThePlanIsCounted)
{
    // Cleared sides planned at 0 that the ladder offset then moves: the DC blocker hides a constant,
    // but the export's end steps it, so the planned-silent sides stop being 0.
    VgmWriter w;
    pan(voice(w, 0), 0, 0x80);
    key(w, 0, true).wait(4410).end();
    TempFolder tmp;
    const auto tune = w.writeTo(tmp.file("broken.vgm"));
    const auto render = renderStems(tune, true, 48000, zeroingThreshold,
                                    [](PlaybackEngine& engine) { engine.setLadderFXThreshold(0.5); });
    EXPECT_EQ(int(render.plan[0]), int(S::leftOnly));
    EXPECT_GT(render.mismatches, 0);
}

TEST(StemSides, CorpusLogsPlanWithoutAMismatch)
{
    // The first seconds of every real log, planned and with a converter per side (skipped without them).
    const auto folder = testing_support::sharedVgmFolder();
    if (folder == juce::File())
        GTEST_SKIP() << "no shared logs";
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.vgm;*.vgz"))
    {
        SCOPED_TRACE(file.getFileName().toStdString());
        PlaybackEngine probe;
        if (probe.loadFile(file) != VgmFile::LoadStatus::loaded)
            continue;
        constexpr int batches = 48000 * 4 / 256;
        const auto planned = renderStems(file, true, 48000, exportThreshold, {}, batches);
        const auto separate = renderStems(file, false, 48000, exportThreshold, {}, batches);
        EXPECT_EQ(planned.mismatches, 0);
        EXPECT_TRUE(sameBits(planned.left, separate.left) && sameBits(planned.right, separate.right));
    }
}
