#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class PlaybackEngine;

/**
    The ten tuning settings of the player ("--ym-level=0.3" ... "--filter-cutoff-freq=3835.2"): the
    chip clocks, the log rate, the low-pass cutoff, the YM2612 output stage and the three levels.

    OPTIONS is the one table of them: the command-line renderer, the player's launch options, the
    tweaks panel and the export renderer all read their keys, ranges, defaults, engine setters and
    getters and knob captions from it.

    The defaults are the values a freshly started player uses, so an export made with them sounds
    like one made from the player right after start-up. The main level belongs to the tuning; the
    player's volume knob is a listening control that never reaches an export.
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
    /** "As recorded" timing: each tune's own clocks, log rate, volume and loop rule (see PlaybackEngine). */
    bool asRecorded = false;

    /** One setting: its command-line key, knob caption, range, field and engine setter/getter. */
    struct Option
    {
        const char* key;                      // "--ym-clock"; compared without case
        const char* caption;                  // the tweaks knob's caption
        const char* unit;                     // shown after the value ("Hz"), or empty
        int minimumDecimals, maximumDecimals; // shown: rounded to the maximum, trailing zeros cut to the minimum
        bool followsTheLog;                   // set from the log's header in "as recorded" timing
        double minimum, maximum;
        double TuningOptions::*field;
        /** Sets the engine, converted as the engine takes it (clocks limited to 32 bits, truncated to whole Hz). */
        void (*applyTo)(PlaybackEngine&, double);
        /** The value the engine uses now (in "as recorded" timing: the tune's clocks), as applyTo would take it back.
         */
        double (*readFrom)(const PlaybackEngine&);

        /** The start-up value (the field's default). */
        double defaultValue() const noexcept { return TuningOptions{}.*field; }

        /** The value with its meaningful decimals only ("0.30", "3835.2"), without the unit. */
        juce::String formatNumber(double value) const;
        /** The value as the tweaks panel shows it: whole, with its unit ("7678402 Hz", "0.30"). */
        juce::String formatValue(double value) const;
    };

    static constexpr int NUM_OPTIONS = 10;

    /** In the order the player reads and applies them. */
    static const Option OPTIONS[NUM_OPTIONS];

    /** The option with this key (without case), or null. */
    static const Option* findOption(const char* key) noexcept;

    /** Sets every setting on the engine, in the table's order, then the "as recorded" mode. */
    void applyTo(PlaybackEngine& engine) const;

    /** The engine's settings (in "as recorded" timing: the fixed clocks and log rate it set aside). */
    static TuningOptions readFrom(const PlaybackEngine& engine);
};
