#pragma once

#include <cstdint>

/**
    One compiled VGM command with its time. Fields a command does not use stay 0.
    `time` is log time in seconds (log samples before the command ÷ 44100).
*/
struct VgmEvent
{
    double time = 0.0;
    uint8_t type = 0;        // the command byte
    uint8_t address = 0;     // 0x51-0x54 register; 0x80-0x8F: 0x2A (the DAC register)
    uint8_t value = 0;       // 0x4F/0x50 data; 0x51-0x54 register data; 0x80-0x8F the DAC sample
    uint32_t bankOffset = 0; // 0xE0: new type-0 bank position
    uint8_t streamId = 0;    // 0x90-0x95
    uint8_t chipType = 0;    // 0x90
    uint8_t port = 0;        // 0x90
    uint8_t command = 0;     // 0x90
    uint8_t bankType = 0;    // 0x91
    uint8_t stepSize = 0;    // 0x91
    uint8_t stepBase = 0;    // 0x91
    uint32_t frequency = 0;  // 0x92, bytes per second of log time
    uint16_t blockId = 0;    // 0x95
    uint32_t dataStart = 0;  // 0x93
    uint32_t dataLength = 0; // 0x93
    uint8_t lengthMode = 0;  // 0x93 length mode; 0x95 flags
};
