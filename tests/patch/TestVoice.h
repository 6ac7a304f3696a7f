#pragma once

// A voice set up by register writes, shared by the patch tests.

#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"

#include <cstdint>

namespace testing_support
{
/**
    Channel 2 (index 1), algorithm 4, feedback 5: each operator gets its own total level, and
    operators 1-3 carry the edge cases of the mapping. Register slots +0, +4, +8, +C of a channel are
    operators 1, 3, 2, 4.
*/
inline void writeVoice(YM2612Chip& chip)
{
    const uint8_t ch = 1;
    writeYM2612Register(chip, 0, 0xB0 + ch, (5 << 3) | 4);        // FB 5, ALG 4
    writeYM2612Register(chip, 0, 0xB4 + ch, 0xC0 | (2 << 4) | 6); // L R, AMS 2, FMS 6
    // clang-format off
    const uint8_t slots[4] = {0x0, 0x8, 0x4, 0xC};   // operators 1, 2, 3, 4
    const uint8_t dtMul[4] = {0x70, 0x31, 0x0F, 0x12}; // op1 DT 7 MUL 0, op2 DT 3 MUL 1, op3 MUL 15, op4 DT 1 MUL 2
    const uint8_t tl[4]    = {127, 36, 0, 20};
    const uint8_t ksAr[4]  = {0x1F, 0x5A, 0x80 | 0x10, 0xC5};
    const uint8_t amD1r[4] = {0x80 | 0x03, 0x07, 0x1F, 0x00};
    const uint8_t d2r[4]   = {0x02, 0x1F, 0x00, 0x0A};
    const uint8_t slRr[4]  = {0xF3, 0x0F, 0x7A, 0x21};
    const uint8_t ssg[4]   = {0x08, 0x0F, 0x07, 0x0D};  // on/no bits, on/all bits, off with bits, on attack+hold
    // clang-format on
    for (int n = 0; n < 4; ++n)
    {
        const uint8_t base = uint8_t(slots[n] + ch);
        writeYM2612Register(chip, 0, uint8_t(0x30 + base), dtMul[n]);
        writeYM2612Register(chip, 0, uint8_t(0x40 + base), tl[n]);
        writeYM2612Register(chip, 0, uint8_t(0x50 + base), ksAr[n]);
        writeYM2612Register(chip, 0, uint8_t(0x60 + base), amD1r[n]);
        writeYM2612Register(chip, 0, uint8_t(0x70 + base), d2r[n]);
        writeYM2612Register(chip, 0, uint8_t(0x80 + base), slRr[n]);
        writeYM2612Register(chip, 0, uint8_t(0x90 + base), ssg[n]);
    }
}
} // namespace testing_support
