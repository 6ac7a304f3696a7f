// The chips' own output (what `kelvane-render --raw` writes, and what the multi-track export mixes
// from) recorded as checksums over whole tunes: short written tunes that walk the paths where work
// can be skipped (operators released to silence and keyed again, TL 127, SSG-EG, PSG volumes off
// and on, noise, the DAC), and the first seconds of real logs when ../shared/vgm is there. Both
// render forms are covered, and the chips' state at the end is part of the checksum.

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
struct Checksum
{
    uint64_t value = 1469598103934665603ull;

    void add(uint32_t bits)
    {
        for (int i = 0; i < 4; ++i)
        {
            value ^= (bits >> (8 * i)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    void add(float f)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        add(bits);
    }
    void add(int v) { add(uint32_t(v)); }
    void add(double d) { add(float(d)); }
};

/** Every register and runtime value of both chips that a snapshot, a seek or a render can see. */
void addChipState(Checksum& sum, PlaybackEngine& engine)
{
    auto& ym = engine.getYmChip();
    for (int v : {ym.egCounter, ym.egDividerCounter, ym.lfoCounter, ym.lfoStep, ym.dacOutput})
        sum.add(v);
    for (int c = 0; c < 6; ++c)
    {
        const auto& ch = *ym.getChannel(c);
        for (int v : {ch.output, ch.outputLeft(), ch.outputRight(), ch.feedbackHistory[0], ch.feedbackHistory[1]})
            sum.add(v);
        for (int o = 0; o < 4; ++o)
        {
            const auto& op = *ch.getOperator(o);
            for (int v : {op.level, int(op.phase), int(op.egState), int(op.ssgInverted), op.output, int(op.lastKey)})
                sum.add(v);
        }
    }
    auto& sn = engine.getSnChip();
    for (size_t i = 0; i < 3; ++i)
    {
        sum.add(sn.toneCounter[i]);
        sum.add(int(sn.toneOutput[i]));
    }
    for (int v : {int(sn.lfsr), int(sn.noiseOutput), int(sn.noiseFlipFlop)})
        sum.add(v);
    sum.add(sn.noiseCounter);
}

/** Plays the loaded tune for `samples` chip samples (or to its end) through one render form. */
uint64_t chipChecksum(PlaybackEngine& engine, const juce::File& tune, bool channelForm, int samples)
{
    EXPECT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    engine.setChannelMuted(2, true); // muted channels still advance
    engine.setChannelMuted(8, true);
    Checksum sum;
    float left[6], right[6], scope[6], snLeft[4], snRight[4], snScope[4];
    for (int i = 0; i < samples && !engine.isFinished(); ++i)
    {
        engine.step();
        if (channelForm)
        {
            engine.getYmChip().renderChannels(left, right);
            engine.getSnChip().renderChannels(snLeft, snRight);
            for (int c = 0; c < 6; ++c)
            {
                sum.add(left[c]);
                sum.add(right[c]);
            }
            for (int c = 0; c < 4; ++c)
            {
                sum.add(snLeft[c]);
                sum.add(snRight[c]);
            }
        }
        else
        {
            engine.getYmChip().renderStereo(left[0], right[0], scope);
            engine.getSnChip().renderStereo(snLeft[0], snRight[0], snScope);
            for (float f : {left[0], right[0], snLeft[0], snRight[0]})
                sum.add(f);
            for (float f : scope)
                sum.add(f);
            for (float f : snScope)
                sum.add(f);
        }
        if (i % 4096 == 4095)
            addChipState(sum, engine);
    }
    addChipState(sum, engine);
    engine.setChannelMuted(2, false);
    engine.setChannelMuted(8, false);
    return sum.value;
}

void fmVoice(testing_support::VgmWriter& vgm, int port, uint8_t ch, uint8_t algorithm, uint8_t releaseRate,
             bool ssg = false)
{
    vgm.ym(port, uint8_t(0xB0 + ch), uint8_t(0x30 | algorithm)).ym(port, uint8_t(0xB4 + ch), 0xC5);
    for (uint8_t slot : {0x00, 0x04, 0x08, 0x0C})
    {
        vgm.ym(port, uint8_t(0x30 + slot + ch), uint8_t(0x11 + slot));
        vgm.ym(port, uint8_t(0x40 + slot + ch), slot == 0x0C ? 0x04 : uint8_t(0x18 + slot)); // TL
        vgm.ym(port, uint8_t(0x50 + slot + ch), 0x1F);
        vgm.ym(port, uint8_t(0x60 + slot + ch), uint8_t(0x88 + slot)); // AM on, D1R
        vgm.ym(port, uint8_t(0x70 + slot + ch), 0x04);
        vgm.ym(port, uint8_t(0x80 + slot + ch), uint8_t(0x20 | releaseRate));
        vgm.ym(port, uint8_t(0x90 + slot + ch), ssg ? uint8_t(0x08 | (slot >> 2)) : 0x00);
    }
    vgm.ym(port, uint8_t(0xA4 + ch), uint8_t(0x22 + ch)).ym(port, uint8_t(0xA0 + ch), uint8_t(0x69 + 16 * ch));
}

/** FM: six voices (one SSG-EG, one with a silent TL 127 carrier), keyed, released to silence,
    kept silent a while, then keyed again, partly with single operators; LFO and channel 3 special mode. */
juce::File fmTune(const juce::File& folder)
{
    testing_support::VgmWriter vgm;
    vgm.ym(0, 0x22, 0x0B);
    for (uint8_t ch = 0; ch < 3; ++ch)
    {
        fmVoice(vgm, 0, ch, uint8_t(ch * 3), uint8_t(15 - 5 * ch), ch == 1);
        fmVoice(vgm, 1, ch, uint8_t(ch * 2 + 1), uint8_t(14 - 6 * ch));
    }
    vgm.ym(1, 0x4E, 0x7F); // channel 6's operator 4 at TL 127: a carrier that never sounds
    for (int pass = 0; pass < 3; ++pass)
    {
        for (uint8_t ch : {0, 1, 2, 4, 5, 6})
            vgm.ym(0, 0x28, uint8_t(0xF0 | ch));
        vgm.wait(3000);
        for (uint8_t ch : {0, 1, 2, 4, 5, 6})
            vgm.ym(0, 0x28, ch);
        vgm.wait(pass == 1 ? 40000 : 9000); // releases run out; silence
        vgm.ym(0, 0x27, pass == 1 ? 0x40 : 0x00).ym(0, 0xAD, 0x1A).ym(0, 0xA9, 0x55);
        vgm.ym(0, 0x28, 0x12).wait(2000).ym(0, 0x28, 0x82).wait(500); // operators 1 and 4 alone
        vgm.ym(0, 0x28, 0x02).ym(1, 0x46, uint8_t(0x10 + pass)).wait(6000);
    }
    vgm.end();
    return vgm.writeTo(folder.getChildFile("fm.vgm"));
}

/** PSG: tones and noise switched off and on by volume, periods changed while silent, the DAC. */
juce::File psgAndDacTune(const juce::File& folder)
{
    testing_support::VgmWriter vgm;
    vgm.psg(0x8E).psg(0x0F).psg(0x90).psg(0xAD).psg(0x06).psg(0xB4).psg(0xC1).psg(0x00).psg(0xD8);
    vgm.psg(0xE4).psg(0xF2).wait(4000);
    for (int i = 0; i < 12; ++i)
    {
        vgm.psg(uint8_t(0x90 | (i % 2 == 0 ? 0x0F : 0x03))).psg(uint8_t(0xFF - (i % 3) * 7)).wait(1500);
        vgm.psg(uint8_t(0x80 | (i & 15))).psg(uint8_t(0x05 + i)).psg(uint8_t(0xE0 | (i % 8))).wait(1700);
        vgm.psg(0xBF).wait(900).psg(uint8_t(0xB0 | (i % 5))).psg(0x01).wait(300);
    }
    vgm.ym(0, 0x2B, 0x80);
    for (int i = 0; i < 3000; ++i)
        vgm.ym(0, 0x2A, uint8_t((i * 29) & 0xFF)).wait(2);
    vgm.ym(0, 0x2B, 0x00).psg(0x9F).psg(0xBF).psg(0xDF).psg(0xFF).wait(3000).end();
    return vgm.writeTo(folder.getChildFile("psg.vgm"));
}

struct Case
{
    const char* name;
    std::function<juce::File(const juce::File&)> make;
    uint64_t stereo, channels;
};
} // namespace

TEST(ChipOutput, WrittenTunesKeepTheirChecksums)
{
    // Recorded from the reviewed chip models. A change here changes the sound: record why in the commit.
    const Case cases[] = {
        {"fm", fmTune, 0x390a0cb8677ce0f7ull, 0x277473a7a13b49a9ull},
        {"psg and dac", psgAndDacTune, 0x2bf165e15fd517fcull, 0xa6f1f799e311e412ull},
    };
    testing_support::TempFolder temp;
    PlaybackEngine engine;
    for (const auto& c : cases)
    {
        const auto tune = c.make(temp.folder);
        const uint64_t stereo = chipChecksum(engine, tune, false, 1 << 30);
        const uint64_t channels = chipChecksum(engine, tune, true, 1 << 30);
        EXPECT_EQ(stereo, c.stereo) << c.name << " stereo 0x" << std::hex << stereo;
        EXPECT_EQ(channels, c.channels) << c.name << " channels 0x" << std::hex << channels;
    }
}

TEST(ChipOutput, RealLogsKeepTheirChecksums)
{
    const auto shared = testing_support::sharedVgmFolder();
    if (shared == juce::File())
        GTEST_SKIP() << "no ../shared/vgm";
    struct Log
    {
        const char* file;
        uint64_t stereo, channels;
    };
    // The first 8 s (426,128 chip samples) of each log, in both render forms.
    const Log logs[] = {
        {"01 - Shinobi.vgz", 0xa12cdae98cb5367full, 0xb04fbacedab1a8e9ull},
        {"05 - Turquoise Hill Zone.vgm", 0xf2473a89030ffbd0ull, 0x24505feedc965997ull},
        {"pantry.vgm", 0x285db7e39159a9e3ull, 0xe566513ddf8f6f78ull},
        {"test.vgz", 0xa494ad1678485ecbull, 0x5305ca906cc14dcdull},
        {"gng_code8.vgm", 0x6d9775d77d6842a0ull, 0xf5e488327747ebdfull},
        {"scooby_doo.vgm", 0x3a2c0f227462d983ull, 0xa46f3cec5f69c8f7ull},
    };
    PlaybackEngine engine;
    for (const auto& log : logs)
    {
        const auto file = shared.getChildFile(log.file);
        if (!file.existsAsFile())
            continue;
        const uint64_t stereo = chipChecksum(engine, file, false, 426128);
        const uint64_t channels = chipChecksum(engine, file, true, 426128);
        EXPECT_EQ(stereo, log.stereo) << log.file << " stereo 0x" << std::hex << stereo;
        EXPECT_EQ(channels, log.channels) << log.file << " channels 0x" << std::hex << channels;
    }
}
