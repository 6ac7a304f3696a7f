#include "chips/YM2612Registers.h"

#include "chips/YM2612Chip.h"

// The decoder's two diagnostic lines exist only in debug builds: they would run on the audio thread.
#ifndef NDEBUG
#include "base/DebugLog.h"
#endif

namespace
{
/** Operator registers address a channel's four slots in the order operators 1, 3, 2, 4. */
constexpr int SLOT_TO_OPERATOR[4] = {0, 2, 1, 3};

/** 0x28 bits 0-2 to a channel index; codes 3 and 7 reach the first channel. */
constexpr int KEY_CHANNEL[8] = {0, 1, 2, 0, 3, 4, 5, 0};

/** 0xA8-0xAA / 0xAC-0xAE (address bits 0-1) to the operator of channel index 2: operators 3, 1, 2. */
constexpr int SPECIAL_OPERATOR[3] = {2, 0, 1};

inline bool bit(uint8_t data, int n) noexcept
{
    return ((data >> n) & 1) != 0;
}

/** Channel of an operator or channel register: low address bits plus 3 per port. Low bits 3 on port 0
    reach the fourth channel; anything past the sixth channel is nullptr. */
FMChannel* channelFor(YM2612Chip& chip, uint8_t port, uint8_t address) noexcept
{
    return chip.getChannel((address & 3) + 3 * port);
}

void writeOperatorRegister(FMOperator& op, uint8_t address, uint8_t data) noexcept
{
    switch (address & 0xF0)
    {
    case 0x30:
        op.multiple = data & 15;
        // DT code 4 (subtract 0) is never stored: the previous detune stays.
        if (((data >> 4) & 7) != 4)
            op.detune = (data >> 4) & 7;
        op.frequencyInputsChanged();
        break;
    case 0x40:
        op.totalLevel = data & 0x7F;
        break;
    case 0x50:
        op.keyScale = data >> 6;
        op.attackRate = data & 31;
        op.frequencyInputsChanged();
        break;
    case 0x60:
        op.amEnabled = bit(data, 7);
        op.decayRate = data & 31;
        op.ratesChanged();
        break;
    case 0x70:
        op.sustainRate = data & 31;
        op.ratesChanged();
        break;
    case 0x80:
        op.sustainLevel = data >> 4;
        op.releaseRate = data & 15;
        op.ratesChanged();
        break;
    case 0x90:
        op.ssgEnabled = bit(data, 3);
        op.ssgAttack = bit(data, 2);
        op.ssgAlternate = bit(data, 1);
        op.ssgHold = bit(data, 0);
        op.ssgChanged();
        break;
    default:
        break;
    }
}

void writeChannelRegister(FMChannel& ch, uint8_t address, uint8_t data) noexcept
{
    auto& op4 = *ch.getOperator(3);
    switch (address & 0xFC)
    {
    case 0xA0: // low fnum; operator 4 follows the channel frequency
        ch.fnum = (ch.fnum & 0x700) | data;
        op4.fnum = (op4.fnum & 0x700) | data;
        ch.frequencyInputsChanged();
        break;
    case 0xA4: // block and high fnum, effective at once
        ch.setFrequencyHigh(data);
        op4.setFrequencyHigh(data);
        break;
    case 0xB0:
        ch.feedback = (data >> 3) & 7;
        ch.algorithm = data & 7;
        break;
    case 0xB4:
        ch.leftEnabled = bit(data, 7);
        ch.rightEnabled = bit(data, 6);
        ch.ams = (data >> 4) & 3;
        ch.fms = data & 7;
        ch.frequencyInputsChanged();
        break;
    default:
        break;
    }
}

void writeKeyOnOff(YM2612Chip& chip, uint8_t data) noexcept
{
    const int index = KEY_CHANNEL[data & 7];
    auto& ch = *chip.getChannel(index);
    for (int op = 0; op < 4; ++op)
        ch.getOperator(op)->setKey(bit(data, 4 + op));
#if JUCE_DEBUG
    debugLog("ch:" + juce::String(index) + " data:" + juce::String::toHexString(int(data)).paddedLeft('0', 2));
#endif
}

void writeSpecialMode(YM2612Chip& chip, uint8_t data) noexcept
{
    // Special (per-operator frequency) mode is 01; the CSM code 10 also selects it.
    const bool enabled = (data & 0xC0) != 0;
    chip.getChannel(2)->setSpecialModeEnabled(enabled);
#if JUCE_DEBUG
    debugLog(juce::String("setSpecialModeEnabled:") + (enabled ? "TRUE" : "FALSE"));
#endif
}
} // namespace

// Register map. Addresses 0x22-0x2B and 0xA8-0xAE act alike on both ports. Operator registers
// 0x30-0x9F: address bits 0-1 pick the channel (+3 on port 1; bits 3 on port 0 reach the fourth channel),
// bits 2-3 the slot, slots 0-3 being operators 1, 3, 2, 4. Channel registers 0xA0-0xB7: bits 0-1 pick
// the channel (+3 on port 1). Bits not drawn are ignored; unlisted addresses are not decoded (timers
// 0x24-0x26, DAC data 0x2A: the DAC sample arrives through YM2612Chip::dacValue).
//
//         bit   7     6     5     4     3     2     1     0
//  0x22       [ -  ][ -  ][ -  ][ -  ][LFO ][  LFO frequency  ]
//  0x27       [ch 3 mode ][ -  ][ -  ][ -  ][ -  ][ -  ][ -  ]   mode 00 normal, else per-operator fnum
//  0x28       [op4 ][op3 ][op2 ][op1 ][ -  ][   channel code   ]   key on/off; codes 0-2, 4-6 (3, 7 -> 0)
//  0x2B       [DAC ][ -  ][ -  ][ -  ][ -  ][ -  ][ -  ][ -  ]
//  0x30-0x3F  [ -  ][     DT         ][        MUL             ]   DT 4 is not stored
//  0x40-0x4F  [ -  ][                 TL                       ]
//  0x50-0x5F  [    KS    ][ -  ][            AR                ]
//  0x60-0x6F  [ AM ][ -  ][ -  ][            D1R               ]
//  0x70-0x7F  [ -  ][ -  ][ -  ][            D2R               ]
//  0x80-0x8F  [         SL            ][          RR           ]
//  0x90-0x9F  [ -  ][ -  ][ -  ][ -  ][SSG ][ ATT][ ALT][HOLD ]
//  0xA0-0xA2  [               fnum bits 0-7                    ]   also operator 4's own fnum
//  0xA4-0xA6  [ -  ][ -  ][     block      ][ fnum bits 8-10  ]   also operator 4; no latch
//  0xA8-0xAA  [          own fnum bits 0-7, ch 3 ops 3, 1, 2  ]
//  0xAC-0xAE  [ -  ][ -  ][     block      ][ fnum bits 8-10  ]   own block/fnum, ch 3 ops 3, 1, 2
//  0xB0-0xB3  [ -  ][ -  ][      FB        ][   algorithm     ]
//  0xB4-0xB7  [ L  ][ R  ][   AMS    ][ -  ][      FMS        ]
void writeYM2612Register(YM2612Chip& chip, uint8_t port, uint8_t address, uint8_t data) noexcept
{
    switch (address)
    {
    case 0x22:
        chip.lfoEnabled = bit(data, 3);
        chip.lfoFrequency = data & 7;
        return;
    case 0x27:
        writeSpecialMode(chip, data);
        return;
    case 0x28:
        writeKeyOnOff(chip, data);
        return;
    case 0x2B:
        chip.dacEnabled = bit(data, 7);
        return;
    case 0xA8:
    case 0xA9:
    case 0xAA:
    {
        auto& op = *chip.getChannel(2)->getOperator(SPECIAL_OPERATOR[address & 3]);
        op.fnum = (op.fnum & 0x700) | data;
        op.frequencyInputsChanged();
        return;
    }
    case 0xAC:
    case 0xAD:
    case 0xAE:
        chip.getChannel(2)->getOperator(SPECIAL_OPERATOR[address & 3])->setFrequencyHigh(data);
        return;
    default:
        break;
    }

    if (port > 1)
        return;

    if (address >= 0x30 && address <= 0x9F)
    {
        if (auto* ch = channelFor(chip, port, address))
            writeOperatorRegister(*ch->getOperator(SLOT_TO_OPERATOR[(address >> 2) & 3]), address, data);
        return;
    }

    // Channel registers: 0xA3 and 0xA7 are not decoded, while 0xB3 and 0xB7 reach the fourth channel on port 0.
    const int group = address & 0xFC;
    const bool isChannelRegister =
        ((group == 0xA0 || group == 0xA4) && (address & 3) != 3) || group == 0xB0 || group == 0xB4;
    if (isChannelRegister)
        if (auto* ch = channelFor(chip, port, address))
            writeChannelRegister(*ch, address, data);
}
