#pragma once

#include <array>
#include <cstdint>

class VgmPlayer;

/**
    What the two sides of a multi-track stem carry over a whole tune, so that an export converts each
    distinct side once: libsoxr's converters are the largest cost of a multi-track export, and most
    stems keep one pan setting for the whole tune (the SN76489 of a Mega Drive is mono).

    A channel side carries the channel's signal while its pan bit is set (YM2612 register 0xB4 bits
    7/6, the Game Gear stereo byte of VGM command 0x4F for the SN76489) and a fixed "cleared" value
    while it is clear. A deterministic converter fed the same samples from the start gives the same
    output, and one fed only zeros gives only zeros: a stem whose two bits are equal in every pan
    state it sounds in needs one converter, and a side that is clear in all of them (when the cleared
    value is exactly 0) none.
*/
enum class StemSides : uint8_t
{
    separate,  // a converter for each side
    equal,     // the right side is the left side
    leftOnly,  // the right side is silent
    rightOnly, // the left side is silent
    silent,    // both sides are silent
};

/** Stems in file order: YM2612 channels 1-6, then SN76489 channels 1-4. A value-initialised plan is all
    separate. */
using StemPlan = std::array<StemSides, 10>;

/**
    Reads a compiled log (one pass, then the loop once more, which every further pass repeats) for
    the pan states each channel is in from the moment it may sound: a YM2612 channel only after its
    first key-on (the sixth also once the DAC is enabled), since before that it outputs exactly 0 on
    both sides; an SN76489 channel from the start. The chips start with both bits set. Sides are
    silent only where `clearedSidesAreZero` (FM: YM2612Chip::isClearedSideZero(); the SN76489's
    cleared side is always 0). Mute flags only ever silence both sides together, so they keep every
    plan true.
*/
StemPlan planStemSides(const VgmPlayer& player, bool clearedSidesAreZero);
