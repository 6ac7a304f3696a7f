#pragma once

#include <cstdint>

/**
    The ten tuning settings of the player ("--ym-level=0.3" ... "--filter-cutoff-freq=3835.2"): the
    chip clocks, the log rate, the low-pass cutoff, the YM2612 output stage and the three levels.

    The defaults are the values a freshly started player uses, so an export made with them sounds
    like one made from the player right after start-up: the command-line defaults, with the main
    level 1.0 that the volume knob sets at start (instead of its command-line value 1.176).
*/
struct TuningOptions
{
    double ymLevel = 0.3;
    double ymClock = 7678402.0;        // Hz, truncated to an integer when applied
    double ladderFXThreshold = 0.0001; // the output stage's ladder-effect threshold (absolute value)
    double ladderFXOffset = 0.024;
    double quantizer = 128.0; // output-stage quantizer steps
    double snLevel = 1.168;
    double snClock = 3564000.0; // Hz, truncated to an integer when applied
    double mainLevel = 1.0;
    double vgmRate = 43870.0; // log samples per second of real time
    double filterCutoffHz = 3835.2;

    /** One option: its command-line key, the range of its tweaks knob and the field it sets. */
    struct Option
    {
        const char* key;
        double minimum, maximum;
        double TuningOptions::*field;
    };

    // In the order the player reads and applies them.
    // clang-format off
    static constexpr Option OPTIONS[] = {
        { "--ym-level",            0.0,       2.0,       &TuningOptions::ymLevel },
        { "--ym-clock",            7000000.0, 8000000.0, &TuningOptions::ymClock },
        { "--ladder-fx-threshold", 0.0,       0.1,       &TuningOptions::ladderFXThreshold },
        { "--ladder-fx-offset",    0.0,       0.1,       &TuningOptions::ladderFXOffset },
        { "--quantizer",           16.0,      8192.0,    &TuningOptions::quantizer },
        { "--sn-level",            0.0,       2.0,       &TuningOptions::snLevel },
        { "--sn-clock",            3000000.0, 4000000.0, &TuningOptions::snClock },
        { "--main-level",          0.0,       2.0,       &TuningOptions::mainLevel },
        { "--vgm-rate",            22050.0,   88200.0,   &TuningOptions::vgmRate },
        { "--filter-cutoff-freq",  50.0,      10000.0,   &TuningOptions::filterCutoffHz },
    };
    // clang-format on
};
