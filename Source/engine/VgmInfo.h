#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** What the display and the command line show about a log: duration, loop, version and GD3 tags. */
struct VgmInfo
{
    uint32_t totalSamples = 0; // 44100 Hz log samples (header 0x18)
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    juce::String durationText = "0:00";
    bool hasLoop = false;      // header 0x1C is not 0
    uint32_t loopSamples = 0;  // header 0x20
    uint32_t versionMajor = 0; // decoded from the BCD version field
    uint32_t versionMinor = 0;
    juce::String versionText = "0.00";

    // What the header says about the machine the log was made on (0 where the header predates the
    // field or its place holds command bytes). Clocks in Hz without the dual-chip and variant bits.
    uint32_t headerSnClock = 0;      // 0x0C
    uint32_t headerYmClock = 0;      // 0x2C (0x10 before version 1.10, where the YM2413 field served)
    uint8_t volumeModifier = 0;      // 0x7C: gain 2^(v/32), see RecordedTiming
    uint8_t loopBase = 0;            // 0x7E: a signed number of passes taken off
    uint8_t loopModifier = 0;        // 0x7F: passes × modifier ÷ 16 (0 meaning 16)
    // Register writes the log makes to each chip (the YM2612's DAC writes included).
    uint32_t ymWrites = 0;
    uint32_t snWrites = 0;

    // GD3 tags (English where the tag has two languages).
    juce::String title;
    juce::String game;
    juce::String system;
    juce::String author;
    // The original-language (often Japanese) fields of the four tags that have two languages.
    juce::String titleOriginal;
    juce::String gameOriginal;
    juce::String systemOriginal;
    juce::String authorOriginal;
    juce::String date;
    juce::String creator;
    juce::String notes;
};
