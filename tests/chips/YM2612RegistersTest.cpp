/*
 * Checks how writeYM2612Register decodes a port, address and data byte into channel and operator
 * fields. Most cases are table driven: one write to a fresh chip, then a function pointer reads
 * one field. Several cases pack multiple fields into one decimal number. A separate list of writes
 * must leave registerFields unchanged. The remaining tests cover detune code 4, the timing of the
 * frequency high byte, clearing special mode and four-operator key writes.
 */
#include "YM2612TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
const FMChannel& ch(const YM2612Chip& chip, int c)
{
    return *chip.getChannel(c);
}

const FMOperator& op(const YM2612Chip& chip, int c, int o)
{
    return *chip.getChannel(c)->getOperator(o);
}

// read is a captureless lambda. Packed values such as 1101 or 76 hold one field per decimal digit.
struct DecodeCase
{
    const char* name;
    uint8_t port, address, data;
    int (*read)(const YM2612Chip&);
    int expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase>
{
};

// Each case starts from a fresh chip, so expected values do not depend on earlier writes.
TEST_P(Decode, WriteLandsInTheField)
{
    const auto& c = GetParam();
    YM2612Chip chip;
    writeYM2612Register(chip, c.port, c.address, c.data);
    EXPECT_EQ(c.read(chip), c.expected);
}

using C = const YM2612Chip&;

// clang-format off
INSTANTIATE_TEST_SUITE_P(YM2612Registers, Decode, ::testing::Values(
    DecodeCase {"lfoEnable",            0, 0x22, 0x0D, [](C k) { return int(k.lfoEnabled); }, 1},
    DecodeCase {"lfoFrequency",         0, 0x22, 0x0D, [](C k) { return k.lfoFrequency; }, 5},
    DecodeCase {"lfoOnPort1",           1, 0x22, 0x03, [](C k) { return k.lfoFrequency; }, 3},
    DecodeCase {"specialMode01",        0, 0x27, 0x40, [](C k) { return int(ch(k, 2).specialMode); }, 1},
    DecodeCase {"specialModeCsm",       0, 0x27, 0x80, [](C k) { return int(ch(k, 2).specialMode); }, 1},
    DecodeCase {"specialModeTimersOnly",1, 0x27, 0x3F, [](C k) { return int(ch(k, 2).specialMode); }, 0},
    DecodeCase {"dacEnableOnPort1",     1, 0x2B, 0x80, [](C k) { return int(k.dacEnabled); }, 1},
    DecodeCase {"keyCode3IsChannel0",   0, 0x28, 0xF3, [](C k) { return int(op(k, 0, 0).keyOn + op(k, 0, 3).keyOn); }, 2},
    DecodeCase {"keyCode7IsChannel0",   0, 0x28, 0xF7, [](C k) { return int(op(k, 0, 1).keyOn + op(k, 0, 2).keyOn); }, 2},
    DecodeCase {"keyCode6IsChannel5",   0, 0x28, 0x16, [](C k) { return int(op(k, 5, 0).keyOn); }, 1},
    DecodeCase {"keyBit7IsOperator4",   1, 0x28, 0x84, [](C k) { return op(k, 3, 3).keyOn * 10 + op(k, 3, 0).keyOn; }, 10},
    DecodeCase {"detune",               0, 0x30, 0x71, [](C k) { return op(k, 0, 0).detune; }, 7},
    DecodeCase {"multiple",             0, 0x30, 0x71, [](C k) { return op(k, 0, 0).multiple; }, 1},
    DecodeCase {"slot1IsOperator3",     0, 0x35, 0x0C, [](C k) { return op(k, 1, 2).multiple; }, 12},
    DecodeCase {"slot2IsOperator2",     0, 0x3A, 0x0C, [](C k) { return op(k, 2, 1).multiple; }, 12},
    DecodeCase {"slot3IsOperator4",     0, 0x3C, 0x0C, [](C k) { return op(k, 0, 3).multiple; }, 12},
    DecodeCase {"port0Low3IsChannel3",  0, 0x33, 0x05, [](C k) { return op(k, 3, 0).multiple; }, 5},
    DecodeCase {"port1Channel5",        1, 0x36, 0x05, [](C k) { return op(k, 5, 2).multiple; }, 5},
    DecodeCase {"totalLevelBit7Ignored",0, 0x40, 0xFF, [](C k) { return op(k, 0, 0).totalLevel; }, 127},
    DecodeCase {"keyScale",             0, 0x50, 0xDF, [](C k) { return op(k, 0, 0).keyScale; }, 3},
    DecodeCase {"attackRate",           0, 0x50, 0xDF, [](C k) { return op(k, 0, 0).attackRate; }, 31},
    DecodeCase {"amEnable",             0, 0x60, 0x9F, [](C k) { return int(op(k, 0, 0).amEnabled); }, 1},
    DecodeCase {"decayRate",            0, 0x60, 0x9F, [](C k) { return op(k, 0, 0).decayRate; }, 31},
    DecodeCase {"sustainRate",          0, 0x70, 0xFF, [](C k) { return op(k, 0, 0).sustainRate; }, 31},
    DecodeCase {"sustainLevel",         0, 0x80, 0xF3, [](C k) { return op(k, 0, 0).sustainLevel; }, 15},
    DecodeCase {"releaseRate",          0, 0x80, 0xF3, [](C k) { return op(k, 0, 0).releaseRate; }, 3},
    DecodeCase {"ssgBits",              0, 0x90, 0x0D, [](C k) { auto& o = op(k, 0, 0);
        // 0x0D is binary 1101: enabled, attack, no alternate, hold.
        return o.ssgEnabled * 1000 + o.ssgAttack * 100 + o.ssgAlternate * 10 + o.ssgHold; }, 1101},
    DecodeCase {"fnumLow",              1, 0xA2, 0x34, [](C k) { return ch(k, 5).fnum; }, 0x34},
    DecodeCase {"fnumLowIntoOperator4", 1, 0xA2, 0x34, [](C k) { return op(k, 5, 3).fnum; }, 0x34},
    DecodeCase {"blockHigh",            0, 0xA5, 0x3F, [](C k) { return ch(k, 1).block * 10000 + ch(k, 1).fnum; }, 70000 + 0x700},
    DecodeCase {"blockHighOperator4",   0, 0xA5, 0x3F, [](C k) { return op(k, 1, 3).block * 10000 + op(k, 1, 3).fnum; }, 70000 + 0x700},
    DecodeCase {"ownFnumA8IsOperator3", 0, 0xA8, 0x12, [](C k) { return op(k, 2, 2).fnum; }, 0x12},
    DecodeCase {"ownFnumA9IsOperator1", 1, 0xA9, 0x12, [](C k) { return op(k, 2, 0).fnum; }, 0x12},
    DecodeCase {"ownFnumAAIsOperator2", 0, 0xAA, 0x12, [](C k) { return op(k, 2, 1).fnum; }, 0x12},
    DecodeCase {"ownHighACIsOperator3", 0, 0xAC, 0x2D, [](C k) { return op(k, 2, 2).block * 10000 + op(k, 2, 2).fnum; }, 50000 + 0x500},
    DecodeCase {"ownHighADIsOperator1", 1, 0xAD, 0x2D, [](C k) { return op(k, 2, 0).block * 10000 + op(k, 2, 0).fnum; }, 50000 + 0x500},
    DecodeCase {"ownHighAEIsOperator2", 0, 0xAE, 0x2D, [](C k) { return op(k, 2, 1).block; }, 5},
    DecodeCase {"ownFnumLeavesChannel", 0, 0xA8, 0x12, [](C k) { return ch(k, 2).fnum + op(k, 2, 3).fnum; }, 0},
    DecodeCase {"feedbackAlgorithm",    0, 0xB3, 0x3E, [](C k) { return ch(k, 3).feedback * 10 + ch(k, 3).algorithm; }, 76},
    DecodeCase {"panAmsFms",            1, 0xB5, 0x75, [](C k) { auto& c = ch(k, 4);
        // 0x75 has bit 7 clear, bit 6 set, AMS 3 and FMS 5, so the packed value is 0, 1, 3, 5,
        // which reads as 135.
        return c.leftEnabled * 1000 + c.rightEnabled * 100 + c.ams * 10 + c.fms; }, 135},
    DecodeCase {"panB7Port0IsChannel3", 0, 0xB7, 0x00, [](C k) { return ch(k, 3).leftEnabled + ch(k, 3).rightEnabled; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct IgnoredWrite
{
    uint8_t port, address;
};

// All writes go to one chip, so each comparison against the fresh fields checks every earlier
// write as well.
TEST(YM2612Registers, UndecodedWritesChangeNothing)
{
    // Port 1 low bits 3, timers, DAC data, gaps between register groups, a port beyond 1.
    const IgnoredWrite writes[] = {{1, 0x33}, {1, 0x9F}, {1, 0xB3}, {1, 0xB7}, {0, 0x00}, {0, 0x21},
                                   {0, 0x24}, {0, 0x25}, {0, 0x26}, {0, 0x29}, {0, 0x2A}, {1, 0x2A},
                                   {0, 0x2C}, {0, 0x2F}, {0, 0xA3}, {0, 0xA7}, {0, 0xAB}, {0, 0xAF},
                                   {0, 0xB8}, {0, 0xFF}, {2, 0x30}, {2, 0xA0}, {2, 0xB4}};
    YM2612Chip chip;
    const auto before = ym_test::registerFields(chip);
    for (const auto& w : writes)
    {
        writeYM2612Register(chip, w.port, w.address, 0xFF);
        EXPECT_EQ(ym_test::registerFields(chip), before) << "port " << int(w.port) << " address " << int(w.address);
    }
}

// 0x42 carries detune code 4. Multiple updates to 2 while detune keeps the 3 from 0x31, and a
// later code 0 takes effect normally.
TEST(YM2612Registers, DetuneCode4KeepsThePreviousDetune)
{
    YM2612Chip chip;
    writeYM2612Register(chip, 0, 0x30, 0x31);
    writeYM2612Register(chip, 0, 0x30, 0x42);
    EXPECT_EQ(op(chip, 0, 0).detune, 3);
    EXPECT_EQ(op(chip, 0, 0).multiple, 2);
    writeYM2612Register(chip, 0, 0x30, 0x02);
    EXPECT_EQ(op(chip, 0, 0).detune, 0);
}

// The low byte 0x80 is only stored until 0xA4 arrives, when fnum becomes 0x280 with block 4. A
// second low write replaces only the low eight bits, giving 0x211, and operator 4 follows the
// channel.
TEST(YM2612Registers, HighFrequencyActsAtOnceAndSurvivesALowWrite)
{
    YM2612Chip chip;
    writeYM2612Register(chip, 0, 0xA0, 0x80);
    writeYM2612Register(chip, 0, 0xA4, 0x22); // block 4, fnum bits 8-10 = 2
    EXPECT_EQ(ch(chip, 0).fnum, 0x280);
    EXPECT_EQ(ch(chip, 0).block, 4);
    writeYM2612Register(chip, 0, 0xA0, 0x11);
    EXPECT_EQ(ch(chip, 0).fnum, 0x211);
    EXPECT_EQ(ch(chip, 0).block, 4);
    EXPECT_EQ(op(chip, 0, 3).fnum, 0x211);
}

// Setting on port 0 and clearing on port 1 shows that register 0x27 decodes on either port.
TEST(YM2612Registers, SpecialModeSwitchesOffWithZero)
{
    YM2612Chip chip;
    writeYM2612Register(chip, 0, 0x27, 0x80);
    writeYM2612Register(chip, 1, 0x27, 0x00);
    EXPECT_FALSE(ch(chip, 2).specialMode);
}

// Channel code 5 selects channel 4. 0xF5 keys all four operators. 0x55 keeps bits 4 and 6, so
// operators 1 and 3 stay on while 2 and 4 go off.
TEST(YM2612Registers, KeyWriteSetsAllFourOperatorsOfTheChannel)
{
    YM2612Chip chip;
    writeYM2612Register(chip, 0, 0x28, 0xF5);
    writeYM2612Register(chip, 0, 0x28, 0x55); // operators 2 and 4 off again
    const auto& c = ch(chip, 4);
    EXPECT_TRUE(c.getOperator(0)->keyOn);
    EXPECT_FALSE(c.getOperator(1)->keyOn);
    EXPECT_TRUE(c.getOperator(2)->keyOn);
    EXPECT_FALSE(c.getOperator(3)->keyOn);
    EXPECT_TRUE(c.getOperator(1)->lastKey); // the key-on is still pending a tick
}
} // namespace
