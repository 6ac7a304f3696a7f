#pragma once

#include <cstdint>

/** A DAC stream (VGM commands 0x90-0x95): plays one type-0 data block into the YM2612 DAC. */
struct DacStream
{
    uint8_t stepSize = 0;      // block position advance per played byte
    uint32_t frequency = 0;    // bytes per second of log time
    uint16_t blockId = 0;      // entry of the type-0 blocks that plays (0x95 carries 16 bits)
    bool active = false;       // started by 0x93/0x95, stopped by 0x94
    double nextTime = 0.0;     // log time in seconds when the next byte is due
    uint32_t readPosition = 0; // the next byte of the block
};
