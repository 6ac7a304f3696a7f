#pragma once

#include <array>
#include <cstdint>

namespace vgm
{
// clang-format off
/**
    Operand bytes that follow each command byte, for the loader (which must recognise 0x66 and 0x67
    only at command positions, never inside operands) and for the interpreter (which skips the
    commands it does not play). One table, so the two always agree on where a command ends.
*/
inline constexpr std::array<uint8_t, 256> OPERAND_LENGTH = [] {
    std::array<uint8_t, 256> t {};
    for (int c = 0x30; c <= 0x50; ++c) t[c] = 1;
    for (int c = 0x51; c <= 0x5F; ++c) t[c] = 2;
    t[0x61] = 2;
    t[0x68] = 11; // PCM RAM write: 0x66, chip type, read offset (3), write offset (3), size (3)
    t[0x90] = 4; t[0x91] = 4; t[0x92] = 5; t[0x93] = 10; t[0x94] = 1; t[0x95] = 4;
    for (int c = 0xA0; c <= 0xBF; ++c) t[c] = 2;
    for (int c = 0xC0; c <= 0xDF; ++c) t[c] = 3;
    for (int c = 0xE0; c <= 0xFF; ++c) t[c] = 4;
    return t;
}();
// clang-format on

constexpr uint8_t END_OF_DATA = 0x66;
constexpr uint8_t DATA_BLOCK = 0x67;
} // namespace vgm
