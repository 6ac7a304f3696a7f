/*
 * Tests the YM2612 model piece by piece: its constant tables, key-on and key-off edges, the
 * envelope generator, SSG-EG, phase increments, the LFO and operator output. Most tests build a
 * voice on a YM2612Chip with the shared helpers, key it, render single samples with renderStereo
 * and then read operator 1 of channel 0 directly (phase, level, egState). Key writes made between
 * two renders are only acted on by the next rendered sample, so the order of key() and render
 * calls sets the scenario. The remaining tests build an FMChannel by hand and compare one
 * operator's computeOutput with a reference operator's.
 */
#include "YM2612TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ym_test;

namespace
{
// Runs one chip sample and throws the audio away; the tests only look at chip and operator state.
void renderOne(YM2612Chip& chip)
{
    float l = 0.0f, r = 0.0f, scope[6]{};
    chip.renderStereo(l, r, scope);
}

void render(YM2612Chip& chip, int n)
{
    for (int i = 0; i < n; ++i)
        renderOne(chip);
}

// Operator index 0 of channel 0, the only operator that most voices here key.
FMOperator& op1(YM2612Chip& chip)
{
    return *chip.getChannel(0)->getOperator(0);
}
} // namespace

// ---- Constant tables ---------------------------------------------------------------------------

TEST(YM2612Tables, LogSinAndExpFollowTheirFormulas)
{
    // Corner entries are pinned so that a wrong index shows up even if the formula loop below were
    // changed along with the table.
    EXPECT_EQ(ym2612::LOGSIN[0], 2137);
    EXPECT_EQ(ym2612::LOGSIN[1], 1731);
    EXPECT_EQ(ym2612::LOGSIN[2], 1543);
    EXPECT_EQ(ym2612::LOGSIN[3], 1419);
    EXPECT_EQ(ym2612::LOGSIN[255], 0);
    EXPECT_EQ(ym2612::EXP[0], 2042);
    EXPECT_EQ(ym2612::EXP[1], 2037);
    EXPECT_EQ(ym2612::EXP[2], 2031);
    EXPECT_EQ(ym2612::EXP[3], 2026);
    EXPECT_EQ(ym2612::EXP[255], 1024);
    const double pi = 3.14159265358979323846;
    // Checks all 256 entries of both tables against the closed forms, rounding half up with
    // floor(x + 0.5).
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(ym2612::LOGSIN[size_t(i)], int(std::floor(-std::log2(std::sin((i + 0.5) * pi / 512)) * 256 + 0.5)))
            << i;
        EXPECT_EQ(ym2612::EXP[size_t(i)], int(std::floor(2048 * std::pow(2.0, -(i + 1) / 256.0) + 0.5))) << i;
    }
}

TEST(YM2612Tables, EnvelopeTablesMatchTheRateRules)
{
    struct ShiftCase
    {
        int rate, shift;
    };
    // The shift falls by one every four rates: rates 0-3 shift by 11, 4-7 by 10, and from 44 on
    // there is no shift.
    for (auto c : {ShiftCase{0, 11}, {3, 11}, {4, 10}, {7, 10}, {40, 1}, {43, 1}, {44, 0}, {63, 0}})
        EXPECT_EQ(ym2612::EG_SHIFT[size_t(c.rate)], c.shift) << c.rate;

    using Row = std::array<uint8_t, 8>;
    struct IncCase
    {
        int rate;
        Row inc;
    };
    // Each row is the eight-step increment pattern for one rate. Rates 0 and 1 never move, rate 48
    // adds 1 on every step, and rates 60 and up add 8 on every step.
    const IncCase cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},  {1, {0, 0, 0, 0, 0, 0, 0, 0}},  {2, {0, 1, 0, 1, 0, 1, 0, 1}},
        {5, {0, 1, 0, 1, 0, 1, 0, 1}},  {6, {0, 1, 1, 1, 0, 1, 1, 1}},  {7, {0, 1, 1, 1, 0, 1, 1, 1}},
        {8, {0, 1, 0, 1, 0, 1, 0, 1}},  {13, {0, 1, 0, 1, 1, 1, 0, 1}}, {47, {0, 1, 1, 1, 1, 1, 1, 1}},
        {48, {1, 1, 1, 1, 1, 1, 1, 1}}, {49, {1, 1, 1, 2, 1, 1, 1, 2}}, {54, {2, 4, 2, 4, 2, 4, 2, 4}},
        {59, {4, 8, 8, 8, 4, 8, 8, 8}}, {60, {8, 8, 8, 8, 8, 8, 8, 8}}, {63, {8, 8, 8, 8, 8, 8, 8, 8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ym2612::EG_INC[size_t(c.rate)], c.inc) << c.rate;
}

TEST(YM2612Tables, ModulationAndDetuneCorners)
{
    // Index one is the key code (0 to 31) and index two the detune magnitude. The Increment cases
    // below read 8 from row 17 as a phase offset.
    EXPECT_EQ(ym2612::DETUNE_TABLE[0][3], 2);
    EXPECT_EQ(ym2612::DETUNE_TABLE[17][3], 8);
    EXPECT_EQ(ym2612::DETUNE_TABLE[31][3], 22);
    EXPECT_EQ(ym2612::PM_TABLE[7][7], 24);
    EXPECT_EQ(ym2612::PM_TABLE[4][3], 2);
    EXPECT_EQ(ym2612::LFO_PERIOD[0], 108);
    EXPECT_EQ(ym2612::LFO_PERIOD[7], 5);
}

TEST(YM2612Tables, KeyCodeFollowsBlockAndFnumBits7To10)
{
    struct KeyCodeCase
    {
        int block, fnum, keyCode;
    };
    // N3 is set by bit 10 with any of bits 7-9, or by bits 7-9 all set without bit 10.
    const KeyCodeCase cases[] = {{0, 0x000, 0}, {0, 0x37F, 0},  {0, 0x380, 1},  {0, 0x400, 2},  {0, 0x480, 3},
                                 {0, 0x780, 3}, {4, 0x28D, 16}, {4, 0x3E8, 17}, {7, 0x7FF, 31}, {3, 0x2FF, 12}};
    // Worked case: block 4, fnum 0x3E8 has bit 10 clear and bits 7-9 all set, so the key code is 4
    // << 2 | 0 << 1 | 1 = 17.
    for (const auto& c : cases)
        EXPECT_EQ(ym2612::keyCode(c.block, c.fnum), c.keyCode) << c.block << " " << c.fnum;
}

// ---- Key events ---------------------------------------------------------------------------------

TEST(FMOperator, KeyOnThenOffBeforeASampleIsOnlyARelease)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    render(chip, 10); // never keyed: the phase runs on, the level stays silent
    const uint32_t before = op1(chip).phase;
    key(chip, 0, 0b0001);
    key(chip, 0, 0b0000);
    // The on and the off both come before this sample, so the tick sees no key-on edge: the
    // envelope goes straight to Release from silence.
    renderOne(chip);
    EXPECT_EQ(op1(chip).egState, EnvelopeState::Release);
    EXPECT_EQ(op1(chip).level, 1023);
    // 8000 is one sample's step for fnum 1000 at block 4, multiple 1, so the phase simply advanced
    // from where it was.
    EXPECT_EQ(op1(chip).phase, before + 8000); // no phase reset
}

TEST(FMOperator, KeyOffThenOnBeforeASampleRestartsTheNote)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    key(chip, 0, 0b0001);
    render(chip, 20);
    ASSERT_EQ(op1(chip).egState, EnvelopeState::Sustain);
    key(chip, 0, 0b0000);
    key(chip, 0, 0b0001);
    renderOne(chip);
    EXPECT_EQ(op1(chip).egState, EnvelopeState::Attack);
    EXPECT_EQ(op1(chip).phase, 8000u); // reset to 0, then one step
}

TEST(FMOperator, KeyOnDuringAttackOnlyResetsThePhase)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    // Attack rate 8 with no key scaling is slow enough that the attack is still running after 300
    // samples.
    writeOperator(chip, 0, 0, 0x50, 0x08); // a slow attack
    key(chip, 0, 0b0001);
    render(chip, 300);
    ASSERT_EQ(op1(chip).egState, EnvelopeState::Attack);
    const int level = op1(chip).level;
    key(chip, 0, 0b0000);
    op1(chip).setKey(true);
    // Clearing lastKey fakes a fresh key-on edge for the next tick even though the operator never
    // left Attack.
    op1(chip).lastKey = false; // a key-on seen by the next tick while still attacking
    renderOne(chip);
    EXPECT_EQ(op1(chip).egState, EnvelopeState::Attack);
    // The attack carries on from its current level and does not restart from 1023, so the level
    // can only have dropped.
    EXPECT_LE(op1(chip).level, level);
    EXPECT_EQ(op1(chip).phase, 8000u);
}

// ---- Envelope -----------------------------------------------------------------------------------

struct AttackCase
{
    const char* name;
    int attackRate, keyScale, fnum;
    bool instant;
};

class Attack : public ::testing::TestWithParam<AttackCase>
{
};

// The effective rate in these cases is 2 * AR + (key code >> (3 - key scale)). From 62 up one tick
// reaches level 0: AR 30 with key code 2 and key scale 3 gives 60 + 2 = 62.
TEST_P(Attack, RatesFrom62AreInstant)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, c.fnum, 0);
    writeOperator(chip, 0, 0, 0x50, uint8_t((c.keyScale << 6) | c.attackRate));
    key(chip, 0, 0b0001);
    renderOne(chip);
    if (c.instant)
        EXPECT_EQ(op1(chip).level, 0);
    else
        EXPECT_GT(op1(chip).level, 0);
    render(chip, 200);
    // After 200 more samples every nonzero attack has reached level 0. AR 0 stays above 0 whatever
    // the key scaling.
    EXPECT_EQ(op1(chip).level == 0, c.attackRate != 0);
}

// Key code of block 0: fnum 0x380 gives 1 (bits 7-9 set), 0x400 gives 2, 0x780 gives 3.
INSTANTIATE_TEST_SUITE_P(
    FMOperator, Attack,
    ::testing::Values(AttackCase{"ar31", 31, 0, 0x100, true}, AttackCase{"ar30rks0", 30, 3, 0x100, false},
                      AttackCase{"ar30rks1", 30, 3, 0x380, false}, AttackCase{"ar30rks2", 30, 3, 0x400, true},
                      AttackCase{"ar30rks3", 30, 3, 0x780, true}, AttackCase{"ar30rks3keyScale0", 30, 0, 0x780, false},
                      AttackCase{"ar0NeverMoves", 0, 3, 0x780, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SustainCase
{
    int sustainLevel, level;
};

class Sustain : public ::testing::TestWithParam<SustainCase>
{
};

TEST_P(Sustain, DecayEndsAtTheSustainLevel)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    writeOperator(chip, 0, 0, 0x60, 0x1F); // D1R 31: 8 units per tick
    // RR is set to 15 in the low nibble. SL 15 ends at 992 rather than 480, while SL 1 and SL 14
    // end at 32 times SL, which is a multiple of the 8-unit step.
    writeOperator(chip, 0, 0, 0x80, uint8_t((GetParam().sustainLevel << 4) | 0x0F));
    key(chip, 0, 0b0001);
    // The envelope steps once every three samples, so this is 200 envelope ticks, enough for D1R
    // 31 to reach any sustain level.
    render(chip, 3 * 200);
    EXPECT_EQ(op1(chip).egState, EnvelopeState::Sustain);
    EXPECT_EQ(op1(chip).level, GetParam().level);
}

// The tick that ends the attack already takes one decay step (8 units), so SL 0 ends at 8.
INSTANTIATE_TEST_SUITE_P(FMOperator, Sustain,
                         ::testing::Values(SustainCase{15, 992}, SustainCase{14, 448}, SustainCase{1, 32},
                                           SustainCase{0, 8}));

TEST(FMOperator, ReleaseRate0StillReleases)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    writeOperator(chip, 0, 0, 0x80, 0x00); // SL 0, RR 0
    key(chip, 0, 0b0001);
    render(chip, 10);
    key(chip, 0, 0b0000);
    // At three samples per envelope tick this is 8192 ticks plus ten samples, so the release adds
    // at least two units.
    render(chip, 3 * 2048 * 4 + 10); // rate 2: one unit every 4096 ticks
    EXPECT_EQ(op1(chip).egState, EnvelopeState::Release);
    EXPECT_GE(op1(chip).level, 2);
}

// ---- SSG-EG -------------------------------------------------------------------------------------

struct SsgCase
{
    const char* name;
    uint8_t ssg; // 0x90 data
    bool invertedAfter;
    EnvelopeState stateAfter;
    bool phaseReset;
    int levelAfter; // -1: not checked
};

class SsgEnvelope : public ::testing::TestWithParam<SsgCase>
{
};

TEST_P(SsgEnvelope, EndOfSegment)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    writeOperator(chip, 0, 0, 0x60, 0x1F);
    // SL 15 and RR 15 keep the decay from stopping before level 512, where the SSG segment ends.
    writeOperator(chip, 0, 0, 0x80, 0xFF);
    writeOperator(chip, 0, 0, 0x90, c.ssg);
    key(chip, 0, 0b0001);

    auto& op = op1(chip);
    renderOne(chip);
    // The guard caps the loop at 1000 samples so the test fails instead of hanging if the level
    // never reaches 512.
    int guard = 0;
    while (op.level < 512 && ++guard < 1000)
        renderOne(chip);
    ASSERT_EQ(op.level, 512);
    ASSERT_NE(op.egState, EnvelopeState::Attack);
    ASSERT_FALSE(op.ssgInverted);

    // The next sample is the one that handles the end of the segment. Its phase is compared with
    // this one's to tell a reset (exactly 8000) from a normal step.
    const uint32_t phase = op.phase;
    renderOne(chip);
    EXPECT_EQ(op.ssgInverted, c.invertedAfter);
    EXPECT_EQ(op.egState, c.stateAfter);
    EXPECT_EQ(op.phase, c.phaseReset ? 8000u : phase + 8000u);
    if (c.levelAfter >= 0)
    {
        EXPECT_EQ(op.level, c.levelAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(FMOperator, SsgEnvelope,
                         ::testing::Values(SsgCase{"repeat", 0x08, false, EnvelopeState::Attack, true, 0},
                                           SsgCase{"alternate", 0x0A, true, EnvelopeState::Attack, false, 0},
                                           SsgCase{"hold", 0x09, false, EnvelopeState::Decay, false, 1023},
                                           SsgCase{"alternateHold", 0x0B, true, EnvelopeState::Decay, false, 512},
                                           SsgCase{"invertedHold", 0x0D, false, EnvelopeState::Decay, false, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FMOperator, SsgInversionShowsInTheOutputAndInTheRelease)
{
    // While the SSG-EG output is inverted (ssgAttack differs from ssgInverted), level L sounds as 512 - L,
    // except in the release.
    FMChannel channel(0);
    auto& ssg = *channel.getOperator(0);
    auto& plain = *channel.getOperator(1);
    ssg.ssgEnabled = true;
    // ssgAttack set with ssgInverted still false is the mismatch that makes the output inverted.
    ssg.ssgAttack = true;
    struct InversionCase
    {
        EnvelopeState state;
        int level, soundsAs;
    };
    // The sounding level is (512 - L) masked to 10 bits: level 1023 gives -511 & 1023 = 513. The
    // Release case shows no inversion.
    const InversionCase cases[] = {{EnvelopeState::Attack, 0, 512},
                                   {EnvelopeState::Decay, 100, 412},
                                   {EnvelopeState::Sustain, 512, 0},
                                   {EnvelopeState::Decay, 1023, 513},
                                   {EnvelopeState::Release, 100, 100}};
    for (const auto& c : cases)
    {
        ssg.egState = c.state;
        ssg.level = c.level;
        plain.level = c.soundsAs;
        // Both operators get the same phase, so any difference between their outputs can only come
        // from the level.
        ssg.phase = plain.phase = 0x3F000;
        EXPECT_EQ(ssg.computeOutput(0, 0, 0), plain.computeOutput(0, 0, 0)) << c.level;
    }

    // A key-off turns the inverted level into the level the release starts from.
    ssg.egState = EnvelopeState::Decay;
    ssg.level = 100;
    ssg.keyOn = ssg.lastKey = true;
    ssg.setKey(false);
    // One tick after setKey(false) sees the key-off edge, and the level 100 that sounded as 412
    // becomes the release start.
    ssg.tick(false, 1, 0, 0);
    EXPECT_EQ(ssg.egState, EnvelopeState::Release);
    EXPECT_EQ(ssg.level, 412);
}

// ---- Phase --------------------------------------------------------------------------------------

struct IncrementCase
{
    const char* name;
    int fnum, block, multiple, detune;
    uint32_t phaseAfterFirstSample;
};

class Increment : public ::testing::TestWithParam<IncrementCase>
{
};

TEST_P(Increment, PhaseStep)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, c.fnum, c.block);
    writeOperator(chip, 0, 0, 0x30, uint8_t((c.detune << 4) | c.multiple));
    key(chip, 0, 0b0001);
    renderOne(chip);
    // The expected values follow ((fnum << block) >> 1) times multiple, with multiple 0 as a half,
    // plus detune. For example, fnum 2 at block 0 steps by 1, detune 7 subtracts 2 and the 17-bit
    // result wraps to 0x1FFFF.
    EXPECT_EQ(op1(chip).phase, c.phaseAfterFirstSample);
}

// fnum 1000 at block 4 has key code 17 (detune 1-3: 3, 6, 8); fnum 2 at block 0 has key code 0 (detune 3: 2).
INSTANTIATE_TEST_SUITE_P(
    FMOperator, Increment,
    ::testing::Values(IncrementCase{"mul1", 1000, 4, 1, 0, 8000}, IncrementCase{"mul0IsHalf", 1000, 4, 0, 0, 4000},
                      IncrementCase{"mul3", 1000, 4, 3, 0, 24000}, IncrementCase{"block0IsHalf", 1000, 0, 1, 0, 500},
                      IncrementCase{"block7", 1000, 7, 1, 0, 64000}, IncrementCase{"detuneUp", 1000, 4, 1, 3, 8008},
                      IncrementCase{"detuneDown", 1000, 4, 1, 7, 7992},
                      IncrementCase{"detuneDown5", 1000, 4, 1, 5, 7997},
                      IncrementCase{"detuneWraps", 2, 0, 1, 7, 0x1FFFF},
                      IncrementCase{"detuneWrapsMul0", 2, 0, 0, 7, 0xFFFF},
                      IncrementCase{"phaseWraps", 2, 0, 15, 7, (0x1FFFFu * 15) & 0xFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FMOperator, SpecialModeUsesTheOperatorsOwnFrequency)
{
    YM2612Chip chip;
    sineVoice(chip, 2, 0b1111, 1000, 4);
    // 0x21 carries block 4 in bits 3-5 and fnum bit 8 in bit 0, so with 0xF4 written below
    // operator 1's fnum is 0x1F4.
    writeYM2612Register(chip, 0, 0xAD, 0x21); // operator 1: block 4, fnum 0x1F4 = 500
    writeYM2612Register(chip, 0, 0xA9, 0xF4); // fnum 500
    // Register 0x27 with bit 6 set turns on channel 3 special mode, where operators 1-3 take their
    // own frequencies.
    writeYM2612Register(chip, 0, 0x27, 0x40);
    key(chip, 2, 0b1111);
    renderOne(chip);
    const auto& ch = *chip.getChannel(2);
    // (500 << 4) >> 1 = 4000, while operator 4 still uses the channel's fnum 1000 and steps 8000.
    EXPECT_EQ(ch.getOperator(0)->phase, 4000u);
    EXPECT_EQ(ch.getOperator(1)->phase, 0u); // own frequency never written
    EXPECT_EQ(ch.getOperator(3)->phase, 8000u);
}

// ---- LFO ----------------------------------------------------------------------------------------

struct LfoCase
{
    int frequency, period;
};

class LfoTiming : public ::testing::TestWithParam<LfoCase>
{
};

TEST_P(LfoTiming, StepsEveryPeriodFromTheFirstSample)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    // Bit 3 enables the LFO and the low three bits select its rate, which sets the period in
    // samples from LFO_PERIOD.
    writeYM2612Register(chip, 0, 0x22, uint8_t(0x08 | c.frequency));
    renderOne(chip);
    // The first step happens on the very first sample, not after a whole period.
    EXPECT_EQ(chip.lfoStep, 1);
    render(chip, c.period - 1);
    EXPECT_EQ(chip.lfoStep, 1);
    renderOne(chip);
    EXPECT_EQ(chip.lfoStep, 2);
    // 1 + 127 periods gives step 128, one full cycle of the 128-step LFO counter.
    render(chip, 126 * c.period);
    EXPECT_EQ(chip.lfoStep, 128); // one full cycle after 1 + 127 periods

    // Turning the LFO off puts the step back to 0 on the next sample.
    writeYM2612Register(chip, 0, 0x22, 0x00);
    renderOne(chip);
    EXPECT_EQ(chip.lfoStep, 0);
}

INSTANTIATE_TEST_SUITE_P(FMOperator, LfoTiming, ::testing::Values(LfoCase{0, 108}, LfoCase{7, 5}));

TEST(FMOperator, AmplitudeModulationDepth)
{
    // With the LFO off (step 0) AM adds its full depth; at step 64 it adds nothing.
    struct AmCase
    {
        int ams, lfoStep, attenuation;
    };
    // Each case is an AMS depth and an LFO step with the attenuation that AM adds at those values,
    // matched here by a reference operator's level. With AMS 3, step 0 adds 126 and step 64 adds
    // 0.
    const AmCase cases[] = {{3, 0, 126}, {2, 0, 63}, {1, 0, 15}, {0, 0, 0}, {3, 64, 0}, {3, 96, 64}, {3, 32, 62}};
    FMChannel channel(0);
    auto& modulated = *channel.getOperator(0);
    auto& reference = *channel.getOperator(1);
    for (const auto& c : cases)
    {
        modulated.amEnabled = true;
        modulated.level = 0;
        reference.level = c.attenuation;
        // Three phases cover both signs and a point off the peak, so the match does not depend on
        // one point of the sine.
        for (uint32_t phase : {0x40000u, 0x10000u, 0xC1234u})
        {
            modulated.phase = reference.phase = phase;
            EXPECT_EQ(modulated.computeOutput(0, c.lfoStep, c.ams), reference.computeOutput(0, c.lfoStep, c.ams))
                << "ams " << c.ams << " step " << c.lfoStep;
        }
    }
}

TEST(FMOperator, OutputPeaksAndSignsFollowThePhase)
{
    FMChannel channel(0);
    auto& op = *channel.getOperator(0);
    op.level = 0;
    struct OutputCase
    {
        uint32_t phase;
        int modulation, output;
    };
    // Phase 256 << 10 is the positive peak (LOGSIN[255] = 0, EXP[0] * 4 = 8168); bit 9 gives the sign.
    const OutputCase cases[] = {{256u << 10, 0, 8168},
                                {768u << 10, 0, -8168},
                                {0, 256, 8168},
                                {0, 0, ((ym2612::EXP[2137 & 255] * 4) >> (2137 >> 8))},
                                {512u << 10, 0, -((ym2612::EXP[2137 & 255] * 4) >> (2137 >> 8))}};
    // In each case the phase plus modulation picks the sine index. Modulation 256 moves phase 0 to
    // the peak, and index 0 reads LOGSIN[0] = 2137, which becomes EXP[89] * 4 shifted right by 8.
    for (const auto& c : cases)
    {
        op.phase = c.phase;
        EXPECT_EQ(op.computeOutput(c.modulation, 0, 0), c.output) << c.phase;
    }
    // TL 127 adds enough attenuation that even the positive peak comes out as 0.
    op.totalLevel = 127;
    op.phase = 256u << 10;
    EXPECT_EQ(op.computeOutput(0, 0, 0), 0);
}

TEST(FMOperator, ResetKeepsThePhase)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b0001, 1000, 4);
    key(chip, 0, 0b0001);
    render(chip, 7);
    // Reset puts every operator into Release at level 1023 with the key off and clears register
    // values such as the multiple, but leaves the phase counter at 7 * 8000.
    chip.reset();
    EXPECT_EQ(op1(chip).phase, 7u * 8000u);
    EXPECT_EQ(op1(chip).level, 1023);
    EXPECT_EQ(op1(chip).egState, EnvelopeState::Release);
    EXPECT_FALSE(op1(chip).keyOn);
    EXPECT_EQ(op1(chip).multiple, 0);
}
