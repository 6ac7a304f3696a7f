#pragma once

#include "patch/PatchVoice.h"

#include <array>
#include <cstddef>
#include <cstdint>

/**
    The ".dmp" file: a DefleMask instrument preset (file version 11, SEGA Genesis, FM mode) of 51
    bytes holding one FM voice with the chip's raw register values.

    Layout: version, system, mode, FMS, FB, ALG, AMS, then four 11-byte operator blocks at offsets
    7, 18, 29 and 40 in register-slot order (operators 1, 3, 2, 4: register offsets +0x0, +0x4,
    +0x8, +0xC), each MUL, TL, AR, D1R, SL, RR, AM, RS, DT, D2R, SSG-EG. The DT byte is the signed
    detune biased by 3 (0-6), and SSG-EG carries its enable as bit 3.
*/
struct DmpFormat
{
    static constexpr size_t fileSize = 51;

    /** Offset of the first operator block; block k (0-3) starts at 7 + 11 k. */
    static constexpr size_t firstOperatorOffset = 7;
    static constexpr size_t operatorBlockSize = 11;

    /** Diagram operator index (0-3 = operators 1-4) stored in block k. */
    static constexpr int BLOCK_OPERATOR[4] = {0, 2, 1, 3};

    /** The DT byte for a DT register code (0-3 add 0-3, 4-7 subtract 0-3): 3 + signed detune. */
    static constexpr uint8_t DETUNE_BYTE[8] = {3, 4, 5, 6, 3, 2, 1, 0};

    static std::array<uint8_t, fileSize> toBytes(const PatchVoice& voice);
};
