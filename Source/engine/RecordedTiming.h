#pragma once

#include "engine/VgmInfo.h"

#include <cstdint>

/**
    "As recorded" timing of one log: the clocks of the machine it was made on, from its header, the
    log rate of the format (44100 log samples a second), the header's volume modifier and its loop
    modifier and base.

    A header clock is taken when it is plausible for the chip; otherwise the fixed clock stays and
    the source says why (the caller words it).
*/
struct RecordedTiming
{
    // Plausible clocks, Hz: the YM2612 runs from 7.6-7.7 MHz in consoles, the SN76489 from
    // 3.5-4 MHz; the ranges leave room for other machines and overclocked recordings.
    static constexpr uint32_t minimumYmClock = 1000000, maximumYmClock = 10000000;
    static constexpr uint32_t minimumSnClock = 1000000, maximumSnClock = 5000000;
    static constexpr double logRate = 44100.0;

    enum class ClockSource
    {
        header,      // the header's clock is used
        notUsed,     // the header has no clock and the log never writes to the chip: the fixed clock
        absent,      // the header has no clock (0) for a chip the log writes to: the fixed clock
        implausible, // the header's clock is outside the plausible range: the fixed clock
    };

    uint32_t ymClock = 0;       // Hz in use
    uint32_t snClock = 0;       // Hz in use
    uint32_t headerYmClock = 0; // Hz as the header says
    uint32_t headerSnClock = 0;
    ClockSource ymSource = ClockSource::notUsed;
    ClockSource snSource = ClockSource::notUsed;
    double vgmRate = logRate;
    float gain = 1.0f; // the volume modifier's gain
    uint8_t loopModifier = 0;
    int loopBase = 0;

    /** The timing of a log whose header says `info`, with these fixed clocks to fall back to. */
    static RecordedTiming fromHeader(const VgmInfo& info, uint32_t fixedYmClock = 0, uint32_t fixedSnClock = 0) noexcept;
    /** Puts these fixed clocks in place of the clocks the header does not give. */
    void fallBackTo(uint32_t fixedYmClock, uint32_t fixedSnClock) noexcept;

    /**
        The gain of a volume modifier byte: 2^(v/32) for v from -63 (0xC1) to 192 (0xC0), bytes
        above 0xC0 being negative; -63 counts as -64, so the range is exactly 1/4 to 64.
    */
    static double volumeGain(uint8_t modifier) noexcept;

    /**
        Loop passes for a requested number: scaled by the modifier (÷ 16, 0 meaning 16, rounded to
        the nearest pass), less the loop base (signed), never below one pass.
    */
    static uint32_t loopPasses(uint32_t requested, uint8_t modifier, int base) noexcept;
    uint32_t loopPasses(uint32_t requested) const noexcept { return loopPasses(requested, loopModifier, loopBase); }
};
