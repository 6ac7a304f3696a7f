// The chip's render path keeps derived values (phase increments, rate scaling, envelope rates) from one
// sample to the next and takes shortcuts in its output stage. These tests hold it to the plain arithmetic:
// a twin chip whose channels run through FMChannel::tick() and compute(), which derive everything every
// sample, and the output stage written out with its divisions.

#include "YM2612TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace ym_test;

namespace
{
/** The benchmark's busy chip, with operator 3 of the special-mode channel on a frequency of its own too. */
void setUpBusierChip(YM2612Chip& chip)
{
    ym_test::setUpBusyChip(chip);
    writeYM2612Register(chip, 0, 0xAC, 0x23);
    writeYM2612Register(chip, 0, 0xA8, 0x91);
}

/** One sample of `chip`, and the same sample of `twin`'s channels through tick() and compute() with the
    chip's clocks. */
void renderBoth(YM2612Chip& chip, YM2612Chip& twin)
{
    const int lfoBefore = chip.lfoStep;
    float left = 0.0f, right = 0.0f, scope[6]{};
    chip.renderStereo(left, right, scope);
    const bool envelopeTick = chip.egDividerCounter == chip.egDivider;
    for (int c = 0; c < 6; ++c)
    {
        twin.getChannel(c)->tick(envelopeTick, chip.egCounter, lfoBefore);
        twin.getChannel(c)->compute(chip.lfoStep);
    }
}

/** The same float, bit for bit (NaN included). */
uint32_t bitsOf(float f)
{
    uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct ChangeCase
{
    const char* name;
    std::function<void(YM2612Chip&)> change; // applied to both chips mid-note
};
} // namespace

TEST(YM2612RenderPath, MatchesThePlainArithmeticWhenAnInputChangesMidNote)
{
    const ChangeCase cases[] = {
        {"fnum low", [](YM2612Chip& c) { writeChannel(c, 0, 0xA0, 0x13); }},
        {"block and fnum high", [](YM2612Chip& c) { writeChannel(c, 1, 0xA4, 0x2C); }},
        {"fnum of the special channel's operator 4", [](YM2612Chip& c) { writeChannel(c, 2, 0xA4, 0x14); }},
        {"detune", [](YM2612Chip& c) { writeOperator(c, 0, 1, 0x30, 0x72); }},
        {"detune code 4 keeps the detune", [](YM2612Chip& c) { writeOperator(c, 4, 0, 0x30, 0x45); }},
        {"multiple", [](YM2612Chip& c) { writeOperator(c, 4, 2, 0x30, 0x0B); }},
        {"key scale, then key on",
         [](YM2612Chip& c)
         {
             writeOperator(c, 5, 0, 0x50, 0xD4);
             writeOperator(c, 5, 3, 0x50, 0x14);
             key(c, 5, 0b0000);
             key(c, 5, 0b1111);
         }},
        {"key scale during release",
         [](YM2612Chip& c)
         {
             key(c, 1, 0b0000);
             for (int op = 0; op < 4; ++op)
                 writeOperator(c, 1, op, 0x50, uint8_t(0xC0 | op));
         }},
        {"attack rate, then key on",
         [](YM2612Chip& c)
         {
             writeOperator(c, 0, 2, 0x50, 0x09);
             key(c, 0, 0b0000);
             key(c, 0, 0b1111);
         }},
        {"first and second decay rates",
         [](YM2612Chip& c)
         {
             for (int op = 0; op < 4; ++op)
             {
                 writeOperator(c, 1, op, 0x60, uint8_t(0x10 + 4 * op));
                 writeOperator(c, 4, op, 0x70, uint8_t(0x1F - 5 * op));
             }
         }},
        {"sustain level and release rate, then key off",
         [](YM2612Chip& c)
         {
             for (int op = 0; op < 4; ++op)
                 writeOperator(c, 5, op, 0x80, uint8_t(0x1C + op));
             key(c, 5, 0b0000);
         }},
        {"release rate during release",
         [](YM2612Chip& c)
         {
             key(c, 0, 0b0000);
             key(c, 4, 0b0000);
             for (int op = 0; op < 4; ++op)
                 writeOperator(c, 4, op, 0x80, uint8_t(0x40 | (12 + op)));
         }},
        {"FMS", [](YM2612Chip& c) { writeChannel(c, 0, 0xB4, 0xF7); }},
        {"FMS off", [](YM2612Chip& c) { writeChannel(c, 1, 0xB4, 0xC0); }},
        {"AMS", [](YM2612Chip& c) { writeChannel(c, 4, 0xB4, 0xF5); }},
        {"special mode off", [](YM2612Chip& c) { writeYM2612Register(c, 0, 0x27, 0x00); }},
        {"special mode off and on",
         [](YM2612Chip& c)
         {
             writeYM2612Register(c, 0, 0x27, 0x00);
             writeYM2612Register(c, 0, 0x27, 0x80);
         }},
        {"own frequencies",
         [](YM2612Chip& c)
         {
             writeYM2612Register(c, 0, 0xAE, 0x3F);
             writeYM2612Register(c, 0, 0xAA, 0x00);
             writeYM2612Register(c, 0, 0xA9, 0x56);
         }},
        {"SSG-EG on and off mid-note",
         [](YM2612Chip& c)
         {
             for (int op = 0; op < 4; ++op)
                 writeOperator(c, 0, op, 0x90, uint8_t(0x08 | (op + 2) % 8));
             writeOperator(c, 3, 1, 0x90, 0x00);
         }},
        {"a key-on of one operator, then off again",
         [](YM2612Chip& c)
         {
             key(c, 4, 0b0111);
             key(c, 4, 0b1111);
             key(c, 1, 0b0010);
         }},
        {"LFO off", [](YM2612Chip& c) { writeYM2612Register(c, 0, 0x22, 0x03); }},
        {"LFO frequency", [](YM2612Chip& c) { writeYM2612Register(c, 0, 0x22, 0x0F); }},
        {"fields written directly",
         [](YM2612Chip& c)
         {
             c.getChannel(0)->fnum = 0x7FF;
             c.getChannel(1)->block = 7;
             c.getChannel(4)->fms = 6;
             c.getChannel(2)->getOperator(0)->fnum = 0x123;
             c.getChannel(2)->getOperator(1)->block = 1;
             c.getChannel(3)->getOperator(2)->detune = 5;
             c.getChannel(5)->getOperator(1)->multiple = 0;
             c.getChannel(5)->getOperator(2)->keyScale = 3;
             // Code that writes the frequency inputs past the register decoder says so, as their comments ask.
             for (int ch : {0, 1, 4})
                 c.getChannel(ch)->frequencyInputsChanged();
             c.getChannel(2)->getOperator(0)->frequencyInputsChanged();
             c.getChannel(2)->getOperator(1)->frequencyInputsChanged();
             c.getChannel(3)->getOperator(2)->frequencyInputsChanged();
             c.getChannel(5)->getOperator(1)->frequencyInputsChanged();
             c.getChannel(5)->getOperator(2)->frequencyInputsChanged();
         }},
        {"state copied from another chip",
         [](YM2612Chip& c)
         {
             // The other chip is at the same LFO position, so that only the copy can tell the channels.
             YM2612Chip other;
             setUpBusierChip(other);
             float left = 0.0f, right = 0.0f;
             for (int i = 0; i < 700; ++i)
                 other.renderStereo(left, right, nullptr);
             writeChannel(other, 0, 0xA4, 0x3A);
             writeChannel(other, 1, 0xB4, 0xC5);
             writeOperator(other, 2, 0, 0x30, 0x7F);
             writeYM2612Register(other, 0, 0xAD, 0x1C);
             c.copyResetStateFrom(other);
         }},
        {"reset and a new voice",
         [](YM2612Chip& c)
         {
             c.reset();
             sineVoice(c, 3, 0b1001, 0x1F0, 2);
             writeChannel(c, 3, 0xB4, 0xC3);
             key(c, 3, 0b1111);
         }},
    };
    for (const auto& c : cases)
    {
        YM2612Chip chip, twin;
        setUpBusierChip(chip);
        setUpBusierChip(twin);
        for (int i = 0; i < 3000; ++i)
        {
            if (i == 700)
            {
                c.change(chip);
                c.change(twin);
            }
            renderBoth(chip, twin);
            for (int ch = 0; ch < 6; ++ch)
            {
                const auto& a = *chip.getChannel(ch);
                const auto& b = *twin.getChannel(ch);
                ASSERT_EQ(a.output, b.output) << c.name << ", channel " << ch << ", sample " << i;
                for (int op = 0; op < 4; ++op)
                {
                    ASSERT_EQ(a.getOperator(op)->phase, b.getOperator(op)->phase) << c.name << ", sample " << i;
                    ASSERT_EQ(a.getOperator(op)->level, b.getOperator(op)->level) << c.name << ", sample " << i;
                }
            }
        }
    }
}

TEST(YM2612RenderPath, SampleToUnitIsTheSinglePrecisionQuotient)
{
    for (int sample = -32767; sample <= 32767; ++sample)
        ASSERT_EQ(YM2612Chip::sampleToUnit(sample), double(float(sample) / 32767.0f)) << sample;
}

TEST(YM2612RenderPath, OutputStageMatchesItsDivisionsForEveryQuantizer)
{
    // The quantizer multiplies by the reciprocal of its step count, kept while the setting stays: the float
    // must be the division's for any step count (1e300 is an infinite float: NaN), in both render forms,
    // with mutes and pans, as the settings change between samples.
    const double quantizers[] = {128.0, 64.0, 0.5, 1.0 / 1024.0, 100.0, 3.0, 0.7, 1e-39, 1e30, 1e300, 0.0, -4.0, 128.0};
    YM2612Chip chip;
    setUpBusierChip(chip);
    chip.setMuted(1, true);
    writeChannel(chip, 4, 0xB4, 0x80);
    for (int i = 0; i < 13 * 300; ++i)
    {
        const double q = quantizers[i / 300];
        const double threshold = i % 7 == 0 ? -0.0001 : 0.01;
        const double offset = i % 11 == 0 ? 0.024 : 0.03;
        chip.setQuantizer(q);
        chip.setLadderFXThreshold(threshold);
        chip.setLadderFXOffset(offset);
        const double steps = double(float(q));
        auto quantize = [steps](double v) { return steps > 0.0 ? float(std::trunc(steps * v) / steps) : float(v); };
        auto ladder = [=](double v) { return v < threshold ? v - offset : v; };

        float left = 0.0f, right = 0.0f, scope[6]{};
        float channelsLeft[6], channelsRight[6];
        const bool channelForm = i % 2 == 1;
        if (channelForm)
            chip.renderChannels(channelsLeft, channelsRight);
        else
            chip.renderStereo(left, right, scope);
        double sumLeft = 0.0, sumRight = 0.0;
        for (int c = 0; c < 6; ++c)
        {
            const auto& ch = *chip.getChannel(c);
            const double m = ladder(double(float(ch.output) / 32767.0f));
            const double silent = ladder(0.0);
            if (channelForm)
            {
                ASSERT_EQ(bitsOf(channelsLeft[c]), bitsOf(quantize(ch.leftEnabled ? m : silent))) << q << " " << i;
                ASSERT_EQ(bitsOf(channelsRight[c]), bitsOf(quantize(ch.rightEnabled ? m : silent))) << q << " " << i;
            }
            else
            {
                ASSERT_EQ(bitsOf(scope[c]), bitsOf(float(m))) << q << " " << i;
                if (c != 1)
                {
                    sumLeft += ch.leftEnabled ? m : silent;
                    sumRight += ch.rightEnabled ? m : silent;
                }
            }
        }
        if (!channelForm)
        {
            ASSERT_EQ(bitsOf(left), bitsOf(quantize(sumLeft))) << q << " " << i;
            ASSERT_EQ(bitsOf(right), bitsOf(quantize(sumRight))) << q << " " << i;
        }
    }
}

TEST(YM2612RenderPath, QuantizerStepCountsThatAreNotPowersOfTwoGiveTheDivisionsFloat)
{
    // trunc(steps × v) ÷ steps can land exactly between two floats (here 205,520,896 steps and a value
    // of about 13.26); a product by the rounded reciprocal then rounds the other way. A silent channel's
    // value is ladder(0) = -offset, so the offset sets v exactly.
    constexpr double steps = 205520896.0, truncated = 2725711142.0;
    const double v = (truncated + 0.5) / steps;
    ASSERT_NE(float(truncated / steps), float(truncated * (1.0 / steps))) << "the case still separates the two";

    YM2612Chip chip;
    chip.setQuantizer(steps);
    chip.setLadderFXThreshold(1.0);
    chip.setLadderFXOffset(-v);
    float left[6], right[6];
    chip.renderChannels(left, right);
    for (int c = 0; c < 5; ++c)
    {
        EXPECT_EQ(bitsOf(left[c]), bitsOf(float(truncated / steps))) << c;
        EXPECT_EQ(bitsOf(right[c]), bitsOf(float(truncated / steps))) << c;
    }
    float mixLeft = 0.0f, mixRight = 0.0f, scope[6];
    chip.setLadderFXOffset(-v / 6.0);
    chip.renderStereo(mixLeft, mixRight, scope);
    double sum = 0.0;
    for (int c = 0; c < 6; ++c)
        sum += -chip.getLadderFXOffset();
    EXPECT_EQ(bitsOf(mixLeft), bitsOf(float(std::trunc(steps * sum) / steps)));
}
