#pragma once

// Small helpers shared by the YM2612 tests: register writes by channel, a plain sine voice, and a
// snapshot of every register-driven field (to prove that a write changed nothing else).

#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"

#include <vector>

namespace ym_test
{
/** Writes a register of channel index 0-5 (port and low address bits chosen from the index). */
inline void writeChannel(YM2612Chip& chip, int channel, uint8_t base, uint8_t data)
{
    writeYM2612Register(chip, uint8_t(channel / 3), uint8_t(base + channel % 3), data);
}

/** Writes an operator register of channel index 0-5, operator 0-3 (operators 1-4). */
inline void writeOperator(YM2612Chip& chip, int channel, int op, uint8_t base, uint8_t data)
{
    static constexpr int slotOfOperator[4] = {0, 2, 1, 3};
    writeYM2612Register(chip, uint8_t(channel / 3), uint8_t(base + 4 * slotOfOperator[op] + channel % 3), data);
}

/** Keys operators (mask bit 0 = operator 1) of a channel on; the rest off. */
inline void key(YM2612Chip& chip, int channel, int operatorMask)
{
    static constexpr int code[6] = {0, 1, 2, 4, 5, 6};
    writeYM2612Register(chip, 0, 0x28, uint8_t((operatorMask << 4) | code[channel]));
}

/** A sine voice: algorithm 7 with only the operators in `audibleMask` at TL 0 (others TL 127), instant
    attack, no decay, fast release, MUL 1, the given frequency, panned centre. */
inline void sineVoice(YM2612Chip& chip, int channel, int audibleMask, int fnum, int block)
{
    writeChannel(chip, channel, 0xB0, 0x07);
    writeChannel(chip, channel, 0xB4, 0xC0);
    writeChannel(chip, channel, 0xA4, uint8_t((block << 3) | (fnum >> 8)));
    writeChannel(chip, channel, 0xA0, uint8_t(fnum & 0xFF));
    for (int op = 0; op < 4; ++op)
    {
        writeOperator(chip, channel, op, 0x30, 0x01);
        writeOperator(chip, channel, op, 0x40, ((audibleMask >> op) & 1) != 0 ? 0 : 127);
        writeOperator(chip, channel, op, 0x50, 0x1F);
        writeOperator(chip, channel, op, 0x60, 0x00);
        writeOperator(chip, channel, op, 0x70, 0x00);
        writeOperator(chip, channel, op, 0x80, 0x0F);
        writeOperator(chip, channel, op, 0x90, 0x00);
    }
}

/** Every register-driven field of the chip, its channels and operators, in a fixed order. */
inline std::vector<int> registerFields(const YM2612Chip& chip)
{
    std::vector<int> v{chip.lfoEnabled, chip.lfoFrequency, chip.dacEnabled, chip.dacValue};
    for (int c = 0; c < 6; ++c)
    {
        const auto& ch = *chip.getChannel(c);
        v.insert(v.end(), {ch.fnum, ch.block, ch.feedback, ch.algorithm, ch.ams, ch.fms, ch.leftEnabled,
                           ch.rightEnabled, ch.specialMode});
        for (int o = 0; o < 4; ++o)
        {
            const auto& op = *ch.getOperator(o);
            v.insert(v.end(), {op.detune, op.multiple, op.totalLevel, op.keyScale, op.attackRate, op.amEnabled,
                               op.decayRate, op.sustainRate, op.sustainLevel, op.releaseRate, op.ssgEnabled,
                               op.ssgAttack, op.ssgAlternate, op.ssgHold, op.fnum, op.block, op.keyOn, op.lastKey});
        }
    }
    return v;
}

/** Renders n samples and returns the left output of each. */
inline std::vector<float> renderLeft(YM2612Chip& chip, int n)
{
    std::vector<float> out(static_cast<size_t>(n));
    float right = 0.0f, scope[6]{};
    for (auto& l : out)
        chip.renderStereo(l, right, scope);
    return out;
}
/** Six keyed voices with mixed algorithms, feedback, detune and multiples, LFO vibrato and tremolo on all,
    an SSG-EG channel and the third channel in special mode: the chip benchmark's load. */
inline void setUpBusyChip(YM2612Chip& chip)
{
    writeYM2612Register(chip, 0, 0x22, 0x0B); // LFO on, frequency 3
    static constexpr uint8_t algorithmFeedback[6] = {0x38, 0x1C, 0x07, 0x12, 0x3D, 0x36};
    static constexpr int fnums[6] = {0x269, 0x28F, 0x2B4, 0x220, 0x4D0, 0x300};
    for (int c = 0; c < 6; ++c)
    {
        sineVoice(chip, c, 0b1111, fnums[c], 3 + c % 3);
        writeChannel(chip, c, 0xB0, algorithmFeedback[c]);
        writeChannel(chip, c, 0xB4, uint8_t(0xC0 | (c % 4) << 4 | (c + 1) % 8));
        for (int op = 0; op < 4; ++op)
        {
            writeOperator(chip, c, op, 0x30, uint8_t(((c + op) % 8) << 4 | (1 + op)));
            writeOperator(chip, c, op, 0x40, uint8_t(op == 3 ? 0 : 20 + 4 * op));
            writeOperator(chip, c, op, 0x50, uint8_t(0x40 * op | (24 + op)));
            writeOperator(chip, c, op, 0x60, uint8_t((op & 1) << 7 | 6));
            writeOperator(chip, c, op, 0x70, 0x03);
            writeOperator(chip, c, op, 0x80, 0x47);
        }
    }
    for (int op = 0; op < 4; ++op)
        writeOperator(chip, 3, op, 0x90, uint8_t(0x08 | op)); // SSG-EG: repeat, hold, alternate, both
    writeYM2612Register(chip, 0, 0x27, 0x40);
    writeYM2612Register(chip, 0, 0xAD, 0x1A);
    writeYM2612Register(chip, 0, 0xA9, 0x55);
    for (int c = 0; c < 6; ++c)
        key(chip, c, 0b1111);
}
} // namespace ym_test
