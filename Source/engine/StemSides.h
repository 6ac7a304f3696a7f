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
    state it sounds in needs one converter, and a side that is clear in all of them repeats every
    other such side (or is 0, with a cleared value of 0).
*/
enum class StemSides : uint8_t
{
    separate,  // a converter for each side
    equal,     // the right side is the left side
    leftOnly,  // the right side is cleared
    rightOnly, // the left side is cleared
    silent,    // both sides are cleared
};

/** Stems in file order: YM2612 channels 1-6, then SN76489 channels 1-4. A value-initialised plan is all
    separate. */
using StemPlan = std::array<StemSides, 10>;

/**
    Reads a compiled log (one pass, then the loop once more, which every further pass repeats) for
    the pan states each channel is in from the moment it may sound: a YM2612 channel only after its
    first key-on (the sixth also once the DAC is enabled), since before that its signal is the
    cleared value on both sides; an SN76489 channel from the start. The chips start with both bits
    set. Mute flags only ever silence both sides together, so they keep every plan true.
    `enablesDac`, when given, is set to whether the log ever enables the DAC.
*/
StemPlan planStemSides(const VgmPlayer& player, bool* enablesDac = nullptr);

/** Where one side of a stem gets its frames. Sides are numbered 2 × stem + (right ? 1 : 0). */
struct SideSource
{
    enum class Kind : uint8_t
    {
        converter, // its own converter
        copy,      // the frames of an earlier side, whose samples it repeats
        zeros,     // exactly 0 (a converter fed +0.0 from the start gives +0.0)
    };
    Kind kind = Kind::converter;
    uint8_t side = 0; // copy: the earlier side
};
using SideSources = std::array<SideSource, 20>;

/**
    The sources of every side of a plan. A side that repeats the other has the left side's frames.
    A cleared side is zeros where the cleared value is 0 (the SN76489's always is; FM's where
    `clearedFmIsZero`: YM2612Chip::isClearedSideZero()); otherwise every cleared side of FM channels
    1-5 repeats the first of them, which has a converter (they all carry the cleared value times the
    level and the fade, through the same filters). The sixth channel's cleared sides only repeat each
    other while it may play the DAC (`dacEnabled`), whose cleared value is not quantized; in a log
    that never enables the DAC they repeat the first of channels 1-5 too.
*/
SideSources routeStemSides(const StemPlan& plan, bool clearedFmIsZero, bool dacEnabled = true);
