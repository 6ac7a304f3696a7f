/*
 * Checks the YM2612 model through its render calls and its exposed state. The areas covered are
 * operator routing per algorithm, the split tick/compute path against the fused render, feedback,
 * clipping, pitch, the DAC taking over the sixth channel, pan and mute, the ladder and quantizer
 * output stage, reset, envelope timing, a hashed scripted performance and a silent chip that never
 * changes. Voices and keys are set through the shared test helpers. renderOne packs one
 * renderStereo sample into a Frame. The expected values are rebuilt by ladder, quantize128 and
 * unit from the construction settings, so floats can be compared exactly.
 */
#include "YM2612TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ym_test;

namespace
{
// One renderStereo sample. All fields are value-initialized, so whole frames can be compared
// bytewise with memcmp.
struct Frame
{
    float left = 0.0f, right = 0.0f, scope[6]{};
};

Frame renderOne(YM2612Chip& chip)
{
    Frame f;
    chip.renderStereo(f.left, f.right, f.scope);
    return f;
}

/** The ladder effect at its construction settings, on a channel value in output units. */
double ladder(double v)
{
    // Values below -0.0001 lose 0.024 and the rest pass unchanged. For example, -1.0 becomes
    // -1.024, while 0 and -0.00005 stay as they are.
    return v < -0.0001 ? v - 0.024 : v;
}

/** Truncation to 1/128 steps, the quantizer at its construction setting. */
float quantize128(double v)
{
    // Truncation goes toward zero, not down. For example, 0.1194 gives 15.28 steps, which become
    // 15/128 = 0.1171875, and -0.0199 gives -2.55 steps, which become -2/128.
    return float(std::trunc(128.0 * v) / 128.0);
}

double unit(int sample)
{
    // The division happens in float before widening, so the double keeps the float quotient's
    // rounding. That keeps comparisons against the chip's float outputs exact.
    return double(float(sample) / 32767.0f);
}

/** Leaves the chip far from its power-on state: a keyed voice on `channel` with the LFO, the DAC
    enabled and holding a value, after `samples` samples. */
void playAKeyedVoiceWithLfoAndDac(YM2612Chip& chip, int channel, int samples)
{
    // Register 0x22 with 0x0F turns the LFO on at frequency 7, and 0x2B with 0x80 enables the DAC,
    // as the register decode cases show.
    sineVoice(chip, channel, 0b1111, 1234, 5);
    writeYM2612Register(chip, 0, 0x22, 0x0F);
    writeYM2612Register(chip, 0, 0x2B, 0x80);
    key(chip, channel, 0b1111);
    chip.dacValue = 7;
    for (int i = 0; i < samples; ++i)
        renderOne(chip);
}
} // namespace

// ---- Algorithms and feedback --------------------------------------------------------------------

class Algorithm : public ::testing::TestWithParam<int>
{
};

// For each operator k, enabling k alone must be heard only if k is a carrier. Adding an earlier
// operator j must change k's output trace only if j feeds k directly. With j on and every operator
// in between off, a chain such as 1 into 2 into 3 shows no effect of 1 on 3.
TEST_P(Algorithm, CarriersAreHeardAndModulatorsReachTheirTargets)
{
    const int algorithm = GetParam();
    // Which operators are heard, and for operators 2-4 which earlier operators modulate them directly.
    static constexpr int carriers[8] = {0b1000, 0b1000, 0b1000, 0b1000, 0b1010, 0b1110, 0b1110, 0b1111};
    // Bit j of modulators[a][k] means operator j+1 modulates operator k+1. In algorithm 0, the
    // chain 1 into 2 into 3 into 4, this reads 0b001, 0b010 and 0b100 for operators 2 to 4.
    // Operator 4 is the only carrier, 0b1000.
    static constexpr int modulators[8][4] = {{0, 0b001, 0b010, 0b100}, {0, 0, 0b011, 0b100}, {0, 0, 0b010, 0b101},
                                             {0, 0b001, 0, 0b110},     {0, 0b001, 0, 0b100}, {0, 0b001, 0b001, 0b001},
                                             {0, 0b001, 0, 0},         {0, 0, 0, 0}};

    // 0xB0 takes the algorithm with feedback bits zero, so operator 1 never modulates itself. Over
    // 64 samples, heard records any nonzero channel output, and opOutputs collects the watched
    // operator's output for each sample.
    auto run = [algorithm](int audibleMask, int watched, std::vector<int>& opOutputs)
    {
        YM2612Chip chip;
        sineVoice(chip, 1, audibleMask, 1000, 4);
        writeChannel(chip, 1, 0xB0, uint8_t(algorithm));
        key(chip, 1, 0b1111);
        bool heard = false;
        for (int i = 0; i < 64; ++i)
        {
            renderOne(chip);
            heard = heard || chip.getChannel(1)->output != 0;
            opOutputs.push_back(chip.getChannel(1)->getOperator(watched)->output);
        }
        return heard;
    };

    for (int k = 0; k < 4; ++k)
    {
        std::vector<int> alone;
        EXPECT_EQ(run(1 << k, k, alone), ((carriers[algorithm] >> k) & 1) != 0) << "operator " << k + 1;
        for (int j = 0; j < k; ++j)
        {
            std::vector<int> withModulator;
            run((1 << k) | (1 << j), k, withModulator);
            // Whole traces are compared, so one differing sample out of the 64 counts as
            // modulation.
            EXPECT_EQ(withModulator != alone, ((modulators[algorithm][k] >> j) & 1) != 0)
                << "operator " << j + 1 << " into operator " << k + 1;
        }
    }
}

// Range(0, 8) gives algorithms 0 to 7, the indices of the two tables.
INSTANTIATE_TEST_SUITE_P(YM2612Chip, Algorithm, ::testing::Range(0, 8));

// The twin chip never renders. Only its channel 2 is stepped, with the envelope and LFO clocks
// read from the rendering chip, so any difference comes from the channel's own tick/compute split.
TEST(YM2612Chip, SeparateTickAndComputeMatchTheRenderPath)
{
    // The chip renders through the fused per-operator path; tick() then compute() must give the same.
    for (int algorithm = 0; algorithm < 8; ++algorithm)
    {
        auto setUp = [algorithm](YM2612Chip& chip)
        {
            sineVoice(chip, 2, 0b1111, 0x2A5, 4);
            // Feedback 5 (0x28 >> 3) is on, so operator 1's history path is exercised in every
            // algorithm. 0xF7 sets both pans, AMS 3 and FMS 7.
            writeChannel(chip, 2, 0xB0, uint8_t(0x28 | algorithm));
            writeChannel(chip, 2, 0xB4, 0xF7);
            for (int op = 0; op < 4; ++op)
            {
                // Detune and multiple differ per operator (0x11, 0x22, 0x33, 0x44), total levels
                // rise by 8, and AM is on with decay 5. Operator 2 gets SSG-EG 0x0A, which is
                // enabled and alternating.
                writeOperator(chip, 2, op, 0x30, uint8_t(0x11 * (op + 1)));
                writeOperator(chip, 2, op, 0x40, uint8_t(8 * op));
                writeOperator(chip, 2, op, 0x60, 0x85);
                writeOperator(chip, 2, op, 0x90, op == 1 ? 0x0A : 0x00);
            }
            if (algorithm == 7)
                writeYM2612Register(chip, 0, 0x27, 0x40); // special mode, own frequencies never written
            writeYM2612Register(chip, 0, 0x22, 0x0F);
            key(chip, 2, 0b1111);
        };
        YM2612Chip chip, twin;
        setUp(chip);
        setUp(twin);
        const auto& a = *chip.getChannel(2);
        auto& b = *twin.getChannel(2); // driven directly, with the chip's clocks
        for (int i = 0; i < 3000; ++i)
        {
            // tick is given the LFO step from before the sample and compute the one after it, so
            // the step is read before renderOne moves it.
            const int lfoBefore = chip.lfoStep;
            renderOne(chip);
            // After the render, the divider counter equal to the divider marks a sample on which
            // the envelopes were clocked.
            const bool envelopeTick = chip.egDividerCounter == chip.egDivider;
            b.tick(envelopeTick, chip.egCounter, lfoBefore);
            b.compute(chip.lfoStep);
            ASSERT_EQ(b.output, a.output) << "algorithm " << algorithm << " sample " << i;
            for (int op = 0; op < 4; ++op)
                ASSERT_EQ(b.getOperator(op)->phase, a.getOperator(op)->phase);
        }
    }
}

// For every feedback level, operator 1 alone (algorithm 7) must equal a reference operator fed
// with modulation built from the two outputs saved before the sample. The history must then shift
// by one.
TEST(YM2612Chip, FeedbackModulatesOperator1WithItsLastTwoOutputs)
{
    for (int fb = 0; fb < 8; ++fb)
    {
        YM2612Chip chip;
        sineVoice(chip, 0, 0b0001, 700, 3);
        writeChannel(chip, 0, 0xB0, uint8_t((fb << 3) | 7));
        key(chip, 0, 0b0001);
        auto& ch = *chip.getChannel(0);
        const auto& op = *ch.getOperator(0);
        FMChannel refChannel(0);
        auto& ref = *refChannel.getOperator(0);
        for (int i = 0; i < 300; ++i)
        {
            const int older = ch.feedbackHistory[0], newer = ch.feedbackHistory[1];
            renderOne(chip);
            const int sum = older + newer;
            // The sum is divided by 2^(10-fb), floored and kept to 10 bits. For example, at fb 6 a
            // sum of 3000 gives 187, and -3000 gives floor(-187.5) = -188, which becomes 836 after
            // & 1023.
            const int modulation = fb == 0 ? 0 : int(std::floor(sum / double(1 << (10 - fb)))) & 1023;
            // The reference copies phase and level from the rendered operator, so the modulation
            // argument is what the comparison tests.
            ref.phase = op.phase;
            ref.level = op.level;
            ASSERT_EQ(op.output, ref.computeOutput(modulation, 0, 0)) << "fb " << fb << " sample " << i;
            ASSERT_EQ(ch.feedbackHistory[0], newer);
            ASSERT_EQ(ch.feedbackHistory[1], op.output);
        }
    }
}

// All four carriers at full level sum past 16 bits. The channel output must stop at +32767 and
// -32767, and its per-channel float must reach exactly 1.0.
TEST(YM2612Chip, Algorithm7AtFullLevelClips)
{
    YM2612Chip chip;
    sineVoice(chip, 0, 0b1111, 1000, 4);
    key(chip, 0, 0b1111);
    int high = 0, low = 0;
    float channelPeak = 0.0f;
    float left[6], right[6];
    for (int i = 0; i < 400; ++i)
    {
        chip.renderChannels(left, right);
        high = std::max(high, chip.getChannel(0)->output);
        low = std::min(low, chip.getChannel(0)->output);
        channelPeak = std::max(channelPeak, left[0]);
    }
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32767);
    EXPECT_EQ(channelPeak, 1.0f);
}

// ---- Pitch --------------------------------------------------------------------------------------

struct PitchCase
{
    const char* name;
    int fnum, block, multiple, detune;
    int increment; // expected phase increment per chip sample, 20-bit phase
};

class Pitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P(Pitch, MeasuredFrequencyMatchesTheIncrement)
{
    const auto& c = GetParam();
    const uint32_t clock = 7670448;
    // 7670448 / 144 is exactly 53267, the chip's sample rate, used both to render and to convert
    // crossings into Hz.
    const int rate = int(clock / 144);

    YM2612Chip chip;
    // A zero ladder offset and a fine quantizer keep the output stage from shifting zero crossings
    // or flattening the waveform near zero.
    chip.setLadderFXOffset(0.0);
    chip.setQuantizer(8192.0);
    sineVoice(chip, 0, 0b1000, c.fnum, c.block);
    writeOperator(chip, 0, 3, 0x30, uint8_t((c.detune << 4) | c.multiple));
    key(chip, 0, 0b1000);
    const auto samples = renderLeft(chip, rate);

    // Rising zero crossings, each placed between its two samples by linear interpolation.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            // The fraction places the crossing between samples. For example, -0.2 followed by 0.6
            // gives i-1 plus 0.25.
            const double t = double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]);
            if (crossings++ == 0)
                first = t;
            last = t;
        }
    ASSERT_GT(crossings, 10);
    // crossings-1 whole periods span last-first samples.
    const double measuredHz = (crossings - 1) / (last - first) * rate;
    // increment is in 2^20 phase units per sample. For mul1, 8000 (1000 << 3 at block 4) gives
    // 53267 × 8000 / 1048576, about 406.4 Hz.
    const double expectedHz = double(clock / 144) * c.increment / double(1 << 20);
    // The tolerance is one cent: 1200 × log2 of the frequency ratio.
    EXPECT_LT(std::abs(1200.0 * std::log2(measuredHz / expectedHz)), 1.0)
        << "measured " << measuredHz << " Hz, expected " << expectedHz << " Hz";
}

// fnum 653 at block 4 has key code 16: detune 3 adds 8 to the base 5224.
INSTANTIATE_TEST_SUITE_P(YM2612Chip, Pitch,
                         ::testing::Values(PitchCase{"mul1", 1000, 4, 1, 0, 8000},
                                           PitchCase{"mul2Detune3", 653, 4, 2, 3, 10464},
                                           PitchCase{"mul0LowBlock", 1200, 2, 0, 0, 1200},
                                           PitchCase{"block7", 1084, 7, 1, 0, 69376}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- DAC, pan, mute ------------------------------------------------------------------------------

struct DacCase
{
    const char* name;
    int dacValue;
    uint8_t pan; // 0xB6 on port 1: bit 7 left, bit 6 right
    int dacOutput;
    bool left, right;
};

class Dac : public ::testing::TestWithParam<DacCase>
{
};

// With the DAC on, the sixth channel's value comes from dacValue, centred at 128 and scaled by
// 256. For example, 255 gives 127 × 256 = 32512, and 0 gives -32768, clipped to -32767. The stereo
// mix is quantized, the scope ignores pan, and renderChannels keeps the value unquantized but
// panned.
TEST_P(Dac, ReplacesTheSixthChannel)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    sineVoice(chip, 5, 0b1111, 1000, 4); // keyed but unheard while the DAC is on
    key(chip, 5, 0b1111);
    writeYM2612Register(chip, 1, 0xB6, c.pan);
    writeYM2612Register(chip, 0, 0x2B, 0x80);
    chip.dacValue = c.dacValue;

    const auto f = renderOne(chip);
    EXPECT_EQ(chip.dacOutput, c.dacOutput);
    // The other channels are silent, and 0 passes the ladder unchanged, so the mix holds only this
    // value.
    const double value = ladder(unit(c.dacOutput));
    const double l = c.left ? value : 0.0, r = c.right ? value : 0.0;
    EXPECT_EQ(f.left, quantize128(l));
    EXPECT_EQ(f.right, quantize128(r));
    EXPECT_EQ(f.scope[5], float(value)); // moves even when panned nowhere

    float left[6], right[6];
    chip.renderChannels(left, right);
    EXPECT_EQ(left[5], float(l)); // not quantized
    EXPECT_EQ(right[5], float(r));
}

INSTANTIATE_TEST_SUITE_P(YM2612Chip, Dac,
                         ::testing::Values(DacCase{"silence", 128, 0xC0, 0, true, true},
                                           DacCase{"minimumClips", 0, 0xC0, -32767, true, true},
                                           DacCase{"maximum", 255, 0xC0, 32512, true, true},
                                           DacCase{"leftOnly", 0, 0x80, -32767, true, false},
                                           DacCase{"rightOnly", 255, 0x40, 32512, false, true},
                                           DacCase{"nowhere", 255, 0x00, 32512, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// dacValue is set but 0x2B is never written, so the channel's FM output is heard. Its scope
// follows that output through the ladder.
TEST(YM2612Chip, DacOffLetsTheSixthChannelBeHeard)
{
    YM2612Chip chip;
    sineVoice(chip, 5, 0b1000, 1000, 4);
    key(chip, 5, 0b1000);
    chip.dacValue = 0;
    bool heard = false;
    for (int i = 0; i < 50; ++i)
    {
        const auto f = renderOne(chip);
        heard = heard || f.left != 0.0f;
        EXPECT_EQ(f.scope[5], float(ladder(unit(chip.getChannel(5)->output))));
    }
    EXPECT_TRUE(heard);
}

TEST(YM2612Chip, MutedChannelIsNotMixedButKeepsItsScope)
{
    YM2612Chip chip;
    sineVoice(chip, 2, 0b1000, 1000, 4);
    writeChannel(chip, 2, 0xB4, 0x80); // left only
    key(chip, 2, 0b1000);
    // Muting drops the channel from the stereo mix only. The scope check below shows the channel
    // still runs.
    chip.setMuted(2, true);
    EXPECT_TRUE(chip.isMuted(2));
    bool scopeMoved = false;
    for (int i = 0; i < 50; ++i)
    {
        const auto f = renderOne(chip);
        EXPECT_EQ(f.left, 0.0f);
        EXPECT_EQ(f.right, 0.0f);
        scopeMoved = scopeMoved || f.scope[2] != 0.0f;
    }
    EXPECT_TRUE(scopeMoved);

    // The per-channel form ignores the mute flags; the pan still applies.
    chip.setMuted(2, false);
    chip.setMuted(2, true);
    float left[6], right[6];
    bool heard = false;
    for (int i = 0; i < 50; ++i)
    {
        // Channel 2 is panned left only, so its right value stays 0 even here.
        chip.renderChannels(left, right);
        heard = heard || left[2] != 0.0f;
        EXPECT_EQ(right[2], 0.0f);
    }
    EXPECT_TRUE(heard);

    // reset clears mute flags, while the output settings survive (see the reset test below).
    chip.reset();
    EXPECT_FALSE(chip.isMuted(2));
}

// ---- Output stage -------------------------------------------------------------------------------

struct LadderCase
{
    const char* name;
    double threshold;
    int dacValue;
    double expected;
};

class Ladder : public ::testing::TestWithParam<LadderCase>
{
};

// DAC value 0 reads as -32767/32767 = -1.0, which is lowered only by a threshold above it. For
// example, -0.99 gives -1.024, while -1.0 stays. Value 128 reads 0, which drops to -0.024 once the
// threshold is 0.0001. right[5] is read with the pan at its power-on state.
TEST_P(Ladder, LowersValuesStrictlyBelowTheThreshold)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    chip.setLadderFXThreshold(c.threshold);
    writeYM2612Register(chip, 0, 0x2B, 0x80);
    chip.dacValue = c.dacValue;
    float left[6], right[6];
    chip.renderChannels(left, right);
    EXPECT_EQ(right[5], float(c.expected));
    EXPECT_EQ(chip.getLadderFXThreshold(), c.threshold);
}

INSTANTIATE_TEST_SUITE_P(YM2612Chip, Ladder,
                         ::testing::Values(LadderCase{"equalIsNotLowered", -1.0, 0, -1.0},
                                           LadderCase{"belowIsLowered", -0.99, 0, -1.024},
                                           LadderCase{"zeroNotLoweredByDefault", -0.0001, 128, 0.0},
                                           LadderCase{"zeroLoweredAbove0", 0.0001, 128, -0.024},
                                           LadderCase{"positiveUntouched", 0.1, 255, 32512.0 / 32767.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(YM2612Chip, QuantizerTruncatesTowardZero)
{
    // The ladder effect turns silent channels into a known value: with the threshold above 0 every
    // channel reads as minus the offset.
    for (double value : {0.0199, -0.0199})
    {
        YM2612Chip chip;
        chip.setLadderFXThreshold(0.1);
        chip.setLadderFXOffset(-value);
        for (int c = 1; c < 6; ++c)
            chip.setMuted(c, true);
        const auto f = renderOne(chip);
        // Channel 0 is silent, so it reads 0 - offset = ±0.0199. That is ±2.55 steps of 1/128,
        // truncated to ±2, giving ±0.015625. Flooring would give -3 for the negative case.
        EXPECT_EQ(f.left, float(std::copysign(0.015625, value)));
        EXPECT_EQ(f.right, float(std::copysign(0.015625, value)));
        EXPECT_EQ(f.scope[0], float(value)); // scopes are not quantized
    }
}

// Six silent channels each read 0.0199. The stereo form quantizes their sum, 0.1194, to 15/128.
// renderChannels quantizes each channel to 2/128, so summing the quantized channels (12/128) would
// not match.
TEST(YM2612Chip, StereoQuantizesTheMixAndChannelsEachValue)
{
    YM2612Chip chip;
    chip.setLadderFXThreshold(0.1);
    chip.setLadderFXOffset(-0.0199);
    chip.setQuantizer(128.0);
    const auto f = renderOne(chip);
    EXPECT_EQ(f.left, quantize128(6 * 0.0199)); // 15/128
    float left[6], right[6];
    chip.renderChannels(left, right);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(left[c], 0.015625f);
    EXPECT_EQ(chip.getQuantizer(), 128.0);
}

TEST(YM2612Chip, ResetKeepsOutputSettingsAndRestoresRegisters)
{
    YM2612Chip chip;
    const auto fresh = registerFields(chip);
    chip.setLadderFXThreshold(0.05);
    chip.setLadderFXOffset(0.01);
    chip.setQuantizer(256.0);
    writeYM2612Register(chip, 0, 0x27, 0x40); // special mode too
    playAKeyedVoiceWithLfoAndDac(chip, 4, 100);
    chip.reset();
    EXPECT_EQ(registerFields(chip), fresh);
    EXPECT_EQ(chip.lfoStep, 0);
    EXPECT_EQ(chip.egCounter, 0);
    EXPECT_EQ(chip.getChannel(4)->output, 0);
    EXPECT_EQ(chip.getLadderFXThreshold(), 0.05);
    EXPECT_EQ(chip.getLadderFXOffset(), 0.01);
    EXPECT_EQ(chip.getQuantizer(), 256.0);
    // reset restores registers and clocks but leaves operator phases, so a played chip keeps a
    // nonzero phase.
    EXPECT_NE(chip.getChannel(4)->getOperator(0)->phase, 0u);
}

TEST(YM2612Chip, EnvelopeTicksOnTheFirstSampleThenEveryThird)
{
    YM2612Chip chip;
    int counts[7];
    for (auto& c : counts)
    {
        renderOne(chip);
        c = chip.egCounter;
    }
    // The counter is 1 after the first sample and steps again on the 4th and 7th.
    const int expected[7] = {1, 1, 1, 2, 2, 2, 3};
    EXPECT_TRUE(std::equal(counts, counts + 7, expected));
}

// ---- Golden output ------------------------------------------------------------------------------

namespace
{
/** FNV-1a over the bit patterns of the floats. */
struct Hash
{
    // 64-bit FNV-1a offset basis. Each float adds its four bytes low byte first, taken by
    // shifting, so the hash does not depend on host byte order.
    uint64_t value = 1469598103934665603ull;

    void add(float f)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        for (int i = 0; i < 4; ++i)
        {
            value ^= (bits >> (8 * i)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
};

struct Voice
{
    uint8_t algorithmFeedback, panAmsFms, blockHigh, fnumLow;
    uint8_t op[4][7]; // 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90 for operators 1-4
};

// clang-format off
const Voice GOLDEN_VOICES[6] = {
    // Algorithm 0 with strong feedback, a brass-like stack.
    {0x28, 0xC0, 0x22, 0x69, {{0x71, 0x23, 0x1F, 0x05, 0x02, 0x1F, 0x00}, {0x0D, 0x2D, 0x19, 0x05, 0x02, 0x1F, 0x00},
                              {0x33, 0x26, 0x1F, 0x05, 0x02, 0x1F, 0x00}, {0x01, 0x00, 0x14, 0x07, 0x02, 0xA6, 0x00}}},
    // Algorithm 4, AM and vibrato from the LFO, key scaling.
    {0x1C, 0xF7, 0x1A, 0x8F, {{0x02, 0x1E, 0x9F, 0x8A, 0x03, 0x34, 0x00}, {0x52, 0x04, 0x5F, 0x84, 0x01, 0x24, 0x00},
                              {0x04, 0x20, 0x1F, 0x0C, 0x00, 0x54, 0x00}, {0x61, 0x06, 0xDF, 0x88, 0x02, 0x26, 0x00}}},
    // Algorithm 7 in special mode (own operator frequencies), detune both ways, panned left.
    {0x07, 0x80, 0x14, 0x40, {{0x71, 0x10, 0x1F, 0x00, 0x00, 0x0F, 0x00}, {0x52, 0x12, 0x1F, 0x00, 0x00, 0x0F, 0x00},
                              {0x61, 0x14, 0x1F, 0x00, 0x00, 0x0F, 0x00}, {0x01, 0x10, 0x1F, 0x00, 0x00, 0x0F, 0x00}}},
    // Algorithm 2 with SSG-EG on operators 1 and 4 (alternate; repeat with inversion).
    {0x12, 0xC0, 0x1B, 0x20, {{0x02, 0x18, 0x1F, 0x1C, 0x10, 0xF8, 0x0A}, {0x01, 0x20, 0x1F, 0x00, 0x00, 0x0F, 0x00},
                              {0x03, 0x28, 0x1F, 0x04, 0x04, 0x3F, 0x00}, {0x01, 0x04, 0x1E, 0x1A, 0x14, 0xF7, 0x0C}}},
    // Algorithm 5, feedback 7, a slow attack and release rate 0 tail, panned right.
    {0x3D, 0x4A, 0x0C, 0xD0, {{0x0F, 0x10, 0x1F, 0x00, 0x00, 0x0F, 0x00}, {0x01, 0x0A, 0x0C, 0x03, 0x01, 0x20, 0x00},
                              {0x72, 0x0C, 0x10, 0x03, 0x01, 0x20, 0x00}, {0x00, 0x08, 0x08, 0x03, 0x01, 0x20, 0x00}}},
    // Algorithm 6 on the sixth channel, later replaced by the DAC.
    {0x36, 0xD3, 0x23, 0x00, {{0x01, 0x14, 0x1F, 0x08, 0x08, 0x2F, 0x00}, {0x02, 0x06, 0x1F, 0x08, 0x08, 0x2F, 0x00},
                              {0x04, 0x06, 0x1F, 0x08, 0x08, 0x2F, 0x00}, {0x01, 0x06, 0x1F, 0x08, 0x08, 0x2F, 0x00}}},
};
// clang-format on

void writeVoice(YM2612Chip& chip, int channel, const Voice& v)
{
    static constexpr uint8_t bases[7] = {0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    for (int op = 0; op < 4; ++op)
        for (int r = 0; r < 7; ++r)
            writeOperator(chip, channel, op, bases[r], v.op[op][r]);
    // The frequency high byte 0xA4 goes before the low byte 0xA0. The register tests show the high
    // write acts at once and the low write keeps it, so this order leaves the full fnum in place.
    writeChannel(chip, channel, 0xB0, v.algorithmFeedback);
    writeChannel(chip, channel, 0xB4, v.panAmsFms);
    writeChannel(chip, channel, 0xA4, v.blockHigh);
    writeChannel(chip, channel, 0xA0, v.fnumLow);
}

/** A fixed register script played through both render forms; returns a hash of every output float. */
uint64_t goldenHash()
{
    // The script moves through stereo playback, key-offs with a bend and a re-key, the DAC
    // sweeping values, then per-channel rendering with changed output settings and a mute, and
    // finally stereo again with the LFO and DAC off.
    YM2612Chip chip;
    Hash hash;
    float left[6], right[6];
    auto stereo = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto f = renderOne(chip);
            hash.add(f.left);
            hash.add(f.right);
            for (float s : f.scope)
                hash.add(s);
        }
    };
    auto channels = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            chip.renderChannels(left, right);
            for (int c = 0; c < 6; ++c)
            {
                hash.add(left[c]);
                hash.add(right[c]);
            }
        }
    };

    writeYM2612Register(chip, 0, 0x22, 0x0D); // LFO on, frequency 5
    for (int c = 0; c < 6; ++c)
        writeVoice(chip, c, GOLDEN_VOICES[c]);
    writeYM2612Register(chip, 0, 0x27, 0x40);
    // The special-mode frequencies are written as high/low pairs: 0xAD/0xA9 for operator 1,
    // 0xAE/0xAA for operator 2 and 0xAC/0xA8 for operator 3.
    writeYM2612Register(chip, 0, 0xAD, 0x1A); // channel 3's own frequencies: operators 1, 2, 3
    writeYM2612Register(chip, 0, 0xA9, 0x55);
    writeYM2612Register(chip, 0, 0xAE, 0x22);
    writeYM2612Register(chip, 0, 0xAA, 0x10);
    writeYM2612Register(chip, 0, 0xAC, 0x0B);
    writeYM2612Register(chip, 0, 0xA8, 0xF0);
    for (int c = 0; c < 6; ++c)
        key(chip, c, 0b1111);
    stereo(3000);

    key(chip, 0, 0b0000); // releases, a pitch bend and a re-key in the same sample
    key(chip, 4, 0b0000);
    writeChannel(chip, 1, 0xA4, 0x1B);
    key(chip, 3, 0b0000);
    key(chip, 3, 0b1111);
    writeYM2612Register(chip, 0, 0x22, 0x0F); // fastest LFO
    stereo(2000);

    writeYM2612Register(chip, 0, 0x2B, 0x80); // the DAC takes over the sixth channel
    for (int i = 0; i < 1500; ++i)
    {
        // 37 is odd, so every 256 consecutive samples pass through all 256 DAC values once each.
        chip.dacValue = (i * 37) & 0xFF;
        stereo(1);
    }
    // renderChannels ignores the mute flag, so channel 1 still reaches the hash in this segment.
    // The mute shows only in the stereo segment after it.
    chip.setLadderFXThreshold(0.0001);
    chip.setQuantizer(300.0);
    chip.setMuted(1, true);
    key(chip, 0, 0b1111);
    channels(2000);
    writeYM2612Register(chip, 0, 0x22, 0x00); // LFO off: full AM depth
    // Turning the DAC off hands the sixth channel back to its FM voice.
    writeYM2612Register(chip, 0, 0x2B, 0x00);
    stereo(2000);
    return hash.value;
}
} // namespace

TEST(YM2612Chip, GoldenOutputOfAFixedScript)
{
    // Two fresh runs must agree before the recorded value means anything.
    const uint64_t first = goldenHash();
    EXPECT_EQ(goldenHash(), first); // deterministic
    // Recorded from the reviewed model. A change here changes the sound: record why in the commit.
    EXPECT_EQ(first, 0x52a64e601eaeaab8ull) << std::hex << first;
}

TEST(YM2612Chip, AChipNothingIsWrittenToGivesItsFirstSampleForEver)
{
    // The engine renders a tune that never writes to the YM2612 (a Master System log) without it,
    // repeating the first sample after a reset: that holds for every output setting, and after a
    // chip that played was reset.
    struct Setting
    {
        const char* name;
        void (*apply)(YM2612Chip&);
    };
    // Captureless lambdas convert to the plain function pointer in Setting.
    const Setting settings[] = {
        {"as constructed", [](YM2612Chip&) {}},
        {"ladder above zero",
         [](YM2612Chip& c)
         {
             c.setLadderFXThreshold(0.01);
             c.setLadderFXOffset(0.05);
         }},
        {"coarse quantizer", [](YM2612Chip& c) { c.setQuantizer(3.0); }},
        {"a muted channel", [](YM2612Chip& c) { c.setMuted(2, true); }},
        {"reset after playing",
         [](YM2612Chip& c)
         {
             playAKeyedVoiceWithLfoAndDac(c, 1, 5000);
             c.reset();
         }},
    };
    for (const auto& setting : settings)
    {
        YM2612Chip chip;
        setting.apply(chip);
        // One chip takes the stereo form and a twin the per-channel form, because each render call
        // advances the chip it is given.
        const Frame first = renderOne(chip);
        float firstLeft[6], firstRight[6];
        YM2612Chip twin;
        setting.apply(twin);
        twin.renderChannels(firstLeft, firstRight);
        // Every later sample over 300000 must match the first bit for bit in both forms.
        for (int i = 1; i < 300000; ++i)
        {
            const Frame f = renderOne(chip);
            ASSERT_EQ(std::memcmp(&f, &first, sizeof f), 0) << setting.name << ", sample " << i;
            float left[6], right[6];
            twin.renderChannels(left, right);
            ASSERT_EQ(std::memcmp(left, firstLeft, sizeof left), 0) << setting.name << ", sample " << i;
            ASSERT_EQ(std::memcmp(right, firstRight, sizeof right), 0) << setting.name << ", sample " << i;
        }
    }
}
