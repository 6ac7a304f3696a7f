#include "chips/SN76489Chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double RATE = 53266.0;
constexpr uint32_t CLOCK = 3579545;

struct Sample
{
    float left = 0, right = 0;
    float scope[4]{};
};

Sample render(SN76489Chip& chip)
{
    Sample s;
    chip.renderStereo(s.left, s.right, s.scope);
    return s;
}

// Latch + data bytes that set tone `channel` to `period` at attenuation `attenuation`.
void setTone(SN76489Chip& chip, int channel, int period, int attenuation)
{
    chip.writeData(uint8_t(0x80 | (channel << 5) | (period & 0x0F)));
    chip.writeData(uint8_t((period >> 4) & 0x3F));
    chip.writeData(uint8_t(0x90 | (channel << 5) | attenuation));
}
} // namespace

TEST(SN76489Chip, StartsSilentWithTheDocumentedVolumeTable)
{
    SN76489Chip chip(RATE, CLOCK);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(SN76489Chip::VOLUME_TABLE[size_t(k)], int(std::floor(32767.0 * std::pow(10.0, -k / 10.0) + 0.5)));
    EXPECT_EQ(SN76489Chip::VOLUME_TABLE[15], 0);
    for (int i = 0; i < 1000; ++i)
    {
        const auto s = render(chip);
        ASSERT_EQ(s.left, 0.0f);
        ASSERT_EQ(s.right, 0.0f);
    }
}

// Periods 0 and 1 hold the output at +level/16; attenuation 15 is silent, 0 is full scale.
struct ConstantCase
{
    int period;
    int attenuation;
    int expected; // per-channel value before ÷ 32768
};

class SN76489Constant : public ::testing::TestWithParam<ConstantCase>
{
};

TEST_P(SN76489Constant, LowPeriodsHoldTheOutputHigh)
{
    const auto c = GetParam();
    SN76489Chip chip(RATE, CLOCK);
    setTone(chip, 1, c.period, c.attenuation);
    for (int i = 0; i < 500; ++i)
    {
        const auto s = render(chip);
        ASSERT_FLOAT_EQ(s.left, float(c.expected) / 32768.0f);
        ASSERT_FLOAT_EQ(s.scope[1], float(c.expected * 8) / 32768.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(SN76489Chip, SN76489Constant,
                         ::testing::Values(ConstantCase{0, 0, 2047}, ConstantCase{1, 0, 2047}, ConstantCase{0, 15, 0},
                                           ConstantCase{1, 3, 16422 / 16}, ConstantCase{300, 15, 0}));

TEST(SN76489Chip, FullToneSwingsBetweenPlusAndMinus2047)
{
    SN76489Chip chip(RATE, CLOCK);
    setTone(chip, 0, 100, 0);
    float lo = 0, hi = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const auto s = render(chip);
        lo = std::min(lo, s.left);
        hi = std::max(hi, s.left);
    }
    EXPECT_FLOAT_EQ(hi, 2047.0f / 32768.0f);
    EXPECT_FLOAT_EQ(lo, -2047.0f / 32768.0f);
}

TEST(SN76489Chip, TonePitchIsClockOver32TimesPeriodWithinOneCent)
{
    for (const int period : {7, 254, 1023})
    {
        SN76489Chip chip(RATE, CLOCK);
        setTone(chip, 2, period, 0);
        const int n = int(RATE * 10);
        int first = -1, last = -1, rises = 0;
        float previous = render(chip).left;
        for (int i = 1; i < n; ++i)
        {
            const float v = render(chip).left;
            if (v > 0 && previous <= 0)
            {
                if (first < 0)
                    first = i;
                last = i;
                ++rises;
            }
            previous = v;
        }
        ASSERT_GT(rises, 2) << "period " << period;
        const double measured = (rises - 1) * RATE / double(last - first);
        const double expected = CLOCK / (32.0 * period);
        EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 1.0) << "period " << period;
    }
}

TEST(SN76489Chip, EveryWriteReachingTheNoiseRegisterReloadsTheShiftRegister)
{
    SN76489Chip chip(RATE, CLOCK);
    chip.lfsr = 0x1234;
    chip.writeData(0xE4); // latch noise: white, rate 0
    EXPECT_EQ(chip.noiseControl, 4);
    EXPECT_EQ(chip.lfsr, 0x8000);
    chip.lfsr = 0x1234;
    chip.writeData(0x05); // data byte to the latched noise register: white, rate 1
    EXPECT_EQ(chip.noiseControl, 5);
    EXPECT_EQ(chip.lfsr, 0x8000);
    chip.lfsr = 0x1234;
    chip.writeData(0x05); // same value again still reloads
    EXPECT_EQ(chip.lfsr, 0x8000);
    chip.lfsr = 0x1234;
    chip.writeData(0xF0); // attenuation of the noise channel: not the noise register
    EXPECT_EQ(chip.lfsr, 0x1234);
}

TEST(SN76489Chip, PeriodicNoisePulsesOnceEvery16Shifts)
{
    SN76489Chip chip(RATE, CLOCK);
    chip.writeData(0xE0); // periodic, rate 0
    chip.writeData(0xF0); // noise at full volume
    std::vector<int> pulses;
    int shifts = 0;
    uint16_t lfsr = chip.lfsr;
    while (shifts < 80)
    {
        const auto s = render(chip);
        if (chip.lfsr != lfsr)
        {
            lfsr = chip.lfsr;
            if (chip.noiseOutput == 1)
            {
                pulses.push_back(shifts);
                EXPECT_FLOAT_EQ(s.left, 4095.0f / 32768.0f);
            }
            ++shifts;
        }
    }
    ASSERT_EQ(pulses.size(), 5u);
    for (size_t i = 0; i < pulses.size(); ++i)
        EXPECT_EQ(pulses[i], 15 + 16 * int(i));
}

TEST(SN76489Chip, WhiteNoiseRepeatsEvery57337Shifts)
{
    // The Sega PSG's 16-bit register with taps at bits 0 and 3 cycles through 57337 states.
    SN76489Chip chip(RATE, CLOCK);
    chip.writeData(0xE4); // white, rate 0
    uint16_t lfsr = chip.lfsr;
    std::vector<uint16_t> states;
    while (states.size() < 2 * 57337 + 10)
    {
        render(chip);
        if (chip.lfsr != lfsr)
            states.push_back(lfsr = chip.lfsr);
    }
    const auto firstRepeat = std::find(states.begin() + 1, states.end(), states.front());
    EXPECT_EQ(firstRepeat - states.begin(), 57337);
}

TEST(SN76489Chip, NoiseRate3FollowsToneThreeAndUsesOneForPeriodZero)
{
    SN76489Chip chip(RATE, CLOCK);
    chip.writeData(0xE7); // white, rate 3; tone 3 period is 0
    chip.writeData(0xF0);
    uint16_t lfsr = chip.lfsr;
    int shifts = 0;
    for (int i = 0; i < 100; ++i)
    {
        render(chip);
        shifts += chip.lfsr != lfsr;
        lfsr = chip.lfsr;
    }
    // Reload 1: two toggles, so about one shift, per 16-clock unit: ~4 units per sample here.
    EXPECT_GT(shifts, 95);
}

// The noise at its fastest (rate 3, tone 3 periods 0-3: several shifts per sample) renders apart
// from the tones, in integers and several shifts at a time; its mix and scope must stay what a plain
// model gives: the counter in doubles, one register shift per rise of the flip-flop. White and
// periodic, the default taps and others, heard, silent and muted, at the rates in use.
TEST(SN76489Chip, FastNoiseEqualsAPlainPerSampleModel)
{
    struct Model
    {
        double counter;
        uint16_t lfsr;
        int flipFlop;
        int output;
    };
    const double rates[] = {RATE, 44100.0, 48000.0, 96000.0, CLOCK / 16.0};
    const std::pair<uint16_t, uint8_t> registers[] = {{0x0009, 16}, {0x0003, 15}, {0x0006, 15}, {0x000B, 16}};
    for (double rate : rates)
        for (auto [taps, width] : registers)
            for (uint8_t control : {0xE7, 0xE3})
                for (int period : {0, 1, 2, 3})
                    for (int mode = 0; mode < 3; ++mode) // heard, silent, muted
                    {
                        SN76489Chip chip(rate, CLOCK);
                        chip.noiseTaps = taps;
                        chip.noiseWidth = width;
                        setTone(chip, 2, period, 15);
                        chip.writeData(control);
                        chip.writeData(mode == 1 ? 0xFF : 0xF3);
                        chip.setMuted(3, mode == 2);
                        Model model{chip.noiseCounter, chip.lfsr, chip.noiseFlipFlop, chip.noiseOutput};
                        const double step = CLOCK / (16.0 * rate);
                        const double reload = period == 0 ? 1.0 : period;
                        const bool white = (control & 0x04) != 0;
                        std::vector<float> left(700), right(700), scope(4 * 700);
                        for (int block : {1, 7, 300, 700, 2})
                        {
                            chip.renderStereo(left.data(), right.data(), scope.data(), block);
                            for (int k = 0; k < block; ++k)
                            {
                                model.counter -= step;
                                while (model.counter < 0.0)
                                {
                                    model.counter += reload;
                                    model.flipFlop ^= 1;
                                    if (model.flipFlop == 1)
                                    {
                                        model.output = model.lfsr & 1;
                                        const int feedback =
                                            white ? __builtin_parity(model.lfsr & taps) : model.lfsr & 1;
                                        model.lfsr = uint16_t((model.lfsr >> 1) | (feedback << (width - 1)));
                                    }
                                }
                                const int level = mode == 1 ? 0 : SN76489Chip::VOLUME_TABLE[3] / 8;
                                const float heard = float(mode == 0 && model.output != 0 ? level : 0) / 32768.0f;
                                ASSERT_EQ(left[size_t(k)], heard) << "rate " << rate << " period " << period;
                                ASSERT_EQ(right[size_t(k)], heard);
                                ASSERT_EQ(scope[size_t(4 * k + 3)], float(model.output * level * 8) / 32768.0f);
                            }
                            ASSERT_EQ(chip.noiseCounter, model.counter);
                            ASSERT_EQ(chip.lfsr, model.lfsr);
                            ASSERT_EQ(chip.noiseFlipFlop, model.flipFlop);
                            ASSERT_EQ(chip.noiseOutput, model.output);
                        }
                    }
}

// Game Gear stereo and mute: the mix follows the enables and mute flags, the scopes never do.
struct StereoCase
{
    uint8_t stereo;
    int mutedChannel; // -1 none
    bool leftHeard;
    bool rightHeard;
};

class SN76489Stereo : public ::testing::TestWithParam<StereoCase>
{
};

TEST_P(SN76489Stereo, EnablesAndMuteShapeTheMixOnly)
{
    const auto c = GetParam();
    SN76489Chip chip(RATE, CLOCK);
    setTone(chip, 0, 0, 0); // constant +2047
    chip.writeStereo(c.stereo);
    if (c.mutedChannel >= 0)
        chip.setMuted(c.mutedChannel, true);
    const auto s = render(chip);
    EXPECT_FLOAT_EQ(s.left, c.leftHeard ? 2047.0f / 32768.0f : 0.0f);
    EXPECT_FLOAT_EQ(s.right, c.rightHeard ? 2047.0f / 32768.0f : 0.0f);
    EXPECT_FLOAT_EQ(s.scope[0], 2047.0f * 8 / 32768.0f);

    float l[4], r[4];
    chip.renderChannels(l, r);
    EXPECT_FLOAT_EQ(l[0], c.leftHeard ? 2047.0f / 32768.0f : 0.0f);
    EXPECT_FLOAT_EQ(r[0], c.rightHeard ? 2047.0f / 32768.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(SN76489Chip, SN76489Stereo,
                         ::testing::Values(StereoCase{0xFF, -1, true, true}, StereoCase{0x00, -1, false, false},
                                           StereoCase{0xF0, -1, true, false}, StereoCase{0x0F, -1, false, true},
                                           StereoCase{0x11, -1, true, true}, StereoCase{0xEE, -1, false, false},
                                           StereoCase{0xFF, 0, false, false}, StereoCase{0xFF, 1, true, true}));

TEST(SN76489Chip, FourFullChannelsNeverOverflow)
{
    SN76489Chip chip(RATE, CLOCK);
    for (int ch = 0; ch < 3; ++ch)
        setTone(chip, ch, 0, 0);
    chip.writeData(0xE4);
    chip.writeData(0xF0);
    float hi = 0;
    for (int i = 0; i < 10000; ++i)
        hi = std::max(hi, render(chip).left);
    EXPECT_FLOAT_EQ(hi, float(3 * 2047 + 4095) / 32768.0f);
}

TEST(SN76489Chip, ClockAndRateChangesMovePitch)
{
    SN76489Chip chip(RATE, CLOCK);
    setTone(chip, 0, 100, 0);
    auto countRises = [&chip]
    {
        int rises = 0;
        float previous = 0;
        for (int i = 0; i < 53266; ++i)
        {
            const float v = render(chip).left;
            rises += v > 0 && previous <= 0;
            previous = v;
        }
        return rises;
    };
    const int base = countRises();
    chip.setClock(CLOCK * 2);
    EXPECT_NEAR(countRises(), 2 * base, 2);
    chip.setClock(CLOCK);
    chip.setSampleRate(RATE * 2); // same number of samples now covers half the time
    EXPECT_NEAR(countRises(), base / 2, 2);
}

// Blocks between writes give exactly what one sample at a time gives: the counters step per sample
// in both, and the runs between edges carry the same values, with the scopes or without (then only
// the heard channels' edges count). Writes cover held tones (periods 0 and 1), every noise rate and
// mode (the fastest: several edges per sample), stereo enables and the attenuations; channel 1 is muted.
TEST(SN76489Chip, BlocksBetweenWritesEqualSampleBySample)
{
    // clang-format off
    const std::vector<uint8_t> writes = {
        0x85, 0x0C, 0x90, 0xA0, 0x01, 0xB2, 0xC3, 0x20, 0xD4, 0xE4, 0xF0, // tones, white noise rate 0
        0xE7, 0x81, 0x00, 0x92, 0xE5, 0xA1, 0x00, 0xB0, 0xE6, 0xE3, 0xF3, // held tones, rates 1-3
        0xC7, 0x3F, 0xE0, 0x9F, 0xE2, 0xF8, 0xE4,                         // slowest tone 2, periodic noise
        0xC1, 0x00, 0xE7, 0xF1, 0xE3, 0xDF,                               // noise at tone 2 period 1
    };
    // clang-format on
    constexpr int samplesBetweenWrites[] = {1, 2, 7, 40, 333, 1000, 3};
    SN76489Chip sampled(RATE, CLOCK), blocked(RATE, CLOCK);
    for (auto* chip : {&sampled, &blocked})
        chip->setMuted(1, true);

    std::vector<float> blockLeft, blockRight, blockScope, planesLeft, planesRight;
    for (size_t w = 0; w < writes.size(); ++w)
    {
        for (auto* chip : {&sampled, &blocked})
        {
            chip->writeData(writes[w]);
            chip->writeStereo(uint8_t(0xFF - w * 17));
        }
        const int n = samplesBetweenWrites[w % std::size(samplesBetweenWrites)];
        SN76489Chip blockedChannels(RATE, CLOCK), blockedMix(RATE, CLOCK);
        for (auto* chip : {&blockedChannels, &blockedMix})
        {
            chip->copyStateFrom(blocked);
            chip->setMuted(1, true);
        }
        std::vector<float> mixLeft(size_t(n), -1.0f), mixRight(size_t(n), -1.0f);
        blockedMix.renderStereo(mixLeft.data(), mixRight.data(), nullptr, n);
        blockLeft.assign(size_t(n), -1.0f);
        blockRight.assign(size_t(n), -1.0f);
        blockScope.assign(size_t(4 * n), -1.0f);
        planesLeft.assign(size_t(4 * n), -1.0f);
        planesRight.assign(size_t(4 * n), -1.0f);
        blocked.renderStereo(blockLeft.data(), blockRight.data(), blockScope.data(), n);
        blockedChannels.renderChannels(planesLeft.data(), planesRight.data(), size_t(n), n);

        SN76489Chip sampledChannels(RATE, CLOCK);
        sampledChannels.copyStateFrom(sampled);
        sampledChannels.setMuted(1, true);
        for (int k = 0; k < n; ++k)
        {
            const auto s = render(sampled);
            ASSERT_EQ(s.left, blockLeft[size_t(k)]) << "write " << w << " sample " << k;
            ASSERT_EQ(s.right, blockRight[size_t(k)]) << "write " << w << " sample " << k;
            ASSERT_EQ(s.left, mixLeft[size_t(k)]) << "write " << w << " sample " << k << " without scopes";
            ASSERT_EQ(s.right, mixRight[size_t(k)]) << "write " << w << " sample " << k << " without scopes";
            float l[4], r[4];
            sampledChannels.renderChannels(l, r);
            for (size_t c = 0; c < 4; ++c)
            {
                ASSERT_EQ(s.scope[c], blockScope[4 * size_t(k) + c]) << "write " << w << " sample " << k;
                ASSERT_EQ(l[c], planesLeft[c * size_t(n) + size_t(k)]) << "write " << w << " channel " << c;
                ASSERT_EQ(r[c], planesRight[c * size_t(n) + size_t(k)]) << "write " << w << " channel " << c;
            }
        }
        EXPECT_EQ(sampled.toneCounter, blocked.toneCounter);
        EXPECT_EQ(sampled.toneOutput, blocked.toneOutput);
        EXPECT_EQ(sampled.noiseCounter, blocked.noiseCounter);
        EXPECT_EQ(sampled.lfsr, blocked.lfsr);
        EXPECT_EQ(sampled.noiseOutput, blocked.noiseOutput);
    }
}

// A render keeps what it works out from the registers, the clock, the rate and the mutes; a change of
// those between two renders, with no write in between, must reach the next render all the same. Each
// change is checked against a chip made afresh in the state after it.
TEST(SN76489Chip, ChangesBetweenRendersWithoutAWriteTakeEffect)
{
    struct Change
    {
        const char* name;
        void (*apply)(SN76489Chip&);
    };
    const Change changes[] = {
        {"mute tone 0", [](SN76489Chip& c) { c.setMuted(0, true); }},
        {"mute the noise", [](SN76489Chip& c) { c.setMuted(3, true); }},
        {"unmute tone 1", [](SN76489Chip& c) { c.setMuted(1, false); }},
        {"clock", [](SN76489Chip& c) { c.setClock(CLOCK * 2); }},
        {"sample rate", [](SN76489Chip& c) { c.setSampleRate(44100.0); }},
        {"noise taps", [](SN76489Chip& c) { c.noiseTaps = 0x0003; }},
        {"noise width", [](SN76489Chip& c) { c.noiseWidth = 15; }},
    };
    constexpr int n = 500;
    for (const auto& change : changes)
    {
        SN76489Chip chip(RATE, CLOCK);
        setTone(chip, 0, 100, 0);
        setTone(chip, 1, 37, 2);
        setTone(chip, 2, 254, 4);
        chip.writeData(0xE4); // white noise, rate 0
        chip.writeData(0xF1);
        chip.setMuted(1, true);
        std::vector<float> left(n), right(n), planesLeft(4 * n), planesRight(4 * n);
        chip.renderStereo(left.data(), right.data(), nullptr, n);
        chip.renderChannels(planesLeft.data(), planesRight.data(), n, n);

        change.apply(chip);
        SN76489Chip fresh(chip.getSampleRate(), chip.getClock());
        fresh.copyStateFrom(chip);
        for (int c = 0; c < SN76489Chip::numChannels; ++c)
            fresh.setMuted(c, chip.isMuted(c));

        std::vector<float> freshLeft(n), freshRight(n), freshPlanesLeft(4 * n), freshPlanesRight(4 * n);
        chip.renderStereo(left.data(), right.data(), nullptr, n);
        fresh.renderStereo(freshLeft.data(), freshRight.data(), nullptr, n);
        EXPECT_EQ(left, freshLeft) << change.name;
        EXPECT_EQ(right, freshRight) << change.name;
        chip.renderChannels(planesLeft.data(), planesRight.data(), n, n);
        fresh.renderChannels(freshPlanesLeft.data(), freshPlanesRight.data(), n, n);
        EXPECT_EQ(planesLeft, freshPlanesLeft) << change.name;
        EXPECT_EQ(planesRight, freshPlanesRight) << change.name;
    }
}

namespace
{
/** The chip as plainly as it can be written: every counter a double stepped once a sample, the four
    values summed as integers every sample. The registers are read from the chip (a render changes none). */
struct PlainModel
{
    std::array<double, 3> toneCounter;
    std::array<uint8_t, 3> toneOutput;
    double noiseCounter;
    int flipFlop;
    uint16_t lfsr;
    int noiseOutput;

    explicit PlainModel(const SN76489Chip& chip)
        : toneCounter(chip.toneCounter), toneOutput(chip.toneOutput), noiseCounter(chip.noiseCounter),
          flipFlop(chip.noiseFlipFlop), lfsr(chip.lfsr), noiseOutput(chip.noiseOutput)
    {
    }

    Sample render(const SN76489Chip& chip, double step)
    {
        int values[4];
        for (size_t i = 0; i < 3; ++i)
        {
            const int level = SN76489Chip::VOLUME_TABLE[chip.volume[i]] / 16;
            if (chip.period[i] < 2)
            {
                toneCounter[i] = 0.0;
                values[i] = level;
                continue;
            }
            toneCounter[i] -= step;
            while (toneCounter[i] < 0.0)
            {
                toneCounter[i] += chip.period[i];
                toneOutput[i] ^= 1;
            }
            values[i] = toneOutput[i] != 0 ? level : -level;
        }
        const int rate = chip.noiseControl & 3;
        const double reload = rate < 3 ? 16 << rate : (chip.period[2] != 0 ? chip.period[2] : 1);
        const bool white = (chip.noiseControl & 4) != 0;
        noiseCounter -= step;
        while (noiseCounter < 0.0)
        {
            noiseCounter += reload;
            flipFlop ^= 1;
            if (flipFlop == 1)
            {
                noiseOutput = lfsr & 1;
                const int feedback = white ? __builtin_parity(lfsr & chip.noiseTaps) : lfsr & 1;
                lfsr = uint16_t((lfsr >> 1) | (feedback << (chip.noiseWidth - 1)));
            }
        }
        values[3] = noiseOutput != 0 ? SN76489Chip::VOLUME_TABLE[chip.volume[3]] / 8 : 0;

        Sample s;
        int sumLeft = 0, sumRight = 0;
        for (size_t c = 0; c < 4; ++c)
        {
            const bool heard = !chip.isMuted(int(c));
            sumLeft += heard && chip.leftEnabled[c] ? values[c] : 0;
            sumRight += heard && chip.rightEnabled[c] ? values[c] : 0;
            s.scope[c] = float(values[c] * 8) / 32768.0f;
        }
        s.left = float(sumLeft) / 32768.0f;
        s.right = float(sumRight) / 32768.0f;
        return s;
    }
};
} // namespace

// The render steps the four counters side by side with one sign test, moves the mix by each change
// of a heard channel, and steps a noise nobody hears beside the tones too: its mix and scopes must
// stay what the plain model gives, heard, silent, muted and panned, at every noise rate, with held
// tones, counters starting at −0 (their sign bit set, yet not below zero) and a clock of 0 (nothing
// steps), at the engine's rate and at rates where a counter reloads several times a sample.
TEST(SN76489Chip, MixEqualsAPlainPerSampleModel)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> writes;
        uint8_t stereo;
        int mutedChannel; // -1 none
        bool startAtMinusZero;
        uint32_t clock;
    };
    // clang-format off
    const Case cases[] = {
        {"three tones, white noise rate 0", {0x82, 0x08, 0x92, 0xA9, 0x0C, 0xB3, 0xC6, 0x10, 0xD5, 0xE4, 0xF3}, 0xFF, -1, false, CLOCK},
        {"noise rate 1 at volume 15", {0x85, 0x04, 0x90, 0xE5, 0xFF}, 0xFF, -1, false, CLOCK},
        {"periodic noise rate 2, muted", {0x8F, 0x03, 0x94, 0xE2, 0xF0}, 0xFF, 3, false, CLOCK},
        {"noise following tone 2 (period 5)", {0xC5, 0x00, 0xD2, 0xE7, 0xF1}, 0xFF, -1, false, CLOCK},
        {"fastest noise, tone 0 muted", {0x81, 0x02, 0x90, 0xC0, 0x00, 0xE7, 0xF4}, 0xFF, 0, false, CLOCK},
        {"panned tones and noise", {0x82, 0x08, 0x92, 0xA9, 0x0C, 0xB3, 0xE4, 0xF3}, 0x5A, -1, false, CLOCK},
        {"held tones, period 2", {0x80, 0x00, 0x90, 0xA1, 0x00, 0xB2, 0xC2, 0x00, 0xD4, 0xE6, 0xF6}, 0xFF, -1, false, CLOCK},
        {"counters at -0", {0x82, 0x08, 0x92, 0xA0, 0x00, 0xB3, 0xE4, 0xF3}, 0xFF, -1, true, CLOCK},
        {"clock 0, counters at -0", {0x82, 0x08, 0x92, 0xE4, 0xF3}, 0xFF, -1, true, 0},
    };
    // clang-format on
    for (const auto& c : cases)
        for (double rate : {RATE, 48000.0, 8000.0, 192000.0})
            for (bool withScopes : {true, false})
            {
                SN76489Chip chip(rate, c.clock);
                for (uint8_t byte : c.writes)
                    chip.writeData(byte);
                chip.writeStereo(c.stereo);
                chip.setMuted(c.mutedChannel, true);
                if (c.startAtMinusZero)
                {
                    chip.toneCounter = {-0.0, -0.0, -0.0};
                    chip.noiseCounter = -0.0;
                }
                PlainModel model(chip);
                const double step = c.clock / (16.0 * rate);
                for (int block : {1, 5, 64, 333, 2000})
                {
                    const auto n = size_t(block);
                    std::vector<float> left(n), right(n), scope(4 * n);
                    chip.renderStereo(left.data(), right.data(), withScopes ? scope.data() : nullptr, block);
                    for (size_t k = 0; k < n; ++k)
                    {
                        const Sample expected = model.render(chip, step);
                        ASSERT_EQ(left[k], expected.left) << c.name << ", rate " << rate << ", sample " << k;
                        ASSERT_EQ(right[k], expected.right) << c.name << ", rate " << rate << ", sample " << k;
                        for (size_t channel = 0; withScopes && channel < 4; ++channel)
                            ASSERT_EQ(scope[4 * k + channel], expected.scope[channel]) << c.name << ", rate " << rate;
                    }
                    ASSERT_EQ(chip.toneCounter, model.toneCounter) << c.name << ", rate " << rate;
                    ASSERT_EQ(chip.noiseCounter, model.noiseCounter) << c.name << ", rate " << rate;
                    ASSERT_EQ(chip.lfsr, model.lfsr) << c.name << ", rate " << rate;
                }
            }
}
