#pragma once

#include "engine/RecordedTiming.h"
#include "engine/VgmInfo.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** The --info output of kelvane-render: one JSON object on one line per file. */
struct InfoJson
{
    /** What compiling the log tells beyond its header: event count and lengths in log seconds. */
    struct Compiled
    {
        int64_t eventCount = 0;
        double totalLength = 0.0;
        double loopedLength = 0.0;
        double unloopedLength = 0.0;
        int64_t loopEventIndex = -1; // -1 when the log has no loop
    };

    /** "As recorded" timing as a tune would play it (--as-recorded). */
    struct AsRecorded
    {
        RecordedTiming timing;
        uint32_t loopPasses = 0; // of the loop, for --loops
    };

    /**
        The fields, in order: file, version, totalSamples, duration (seconds), durationText, hasLoop,
        loopSamples, title, game, system, author, date, creator, notes, the original-language title,
        game, system and author, the header's clocks and volume and loop modifiers, then the
        compiled facts when given, then for a pack's track: pack, track, tracks, entry, then
        `outputs` (the exported files on record in a manifest, with their loudness) when it is an
        array, then the "as recorded" timing when given.
    */
    /** Where a pack's track stands in its pack. */
    struct PackPlace
    {
        juce::String pack;  // the pack's path
        int track = 0;      // 1-based number in pack order
        int tracks = 0;     // the pack's track count
        juce::String entry; // the track as the pack names it
    };

    static juce::String toJson(const juce::File& file, const VgmInfo& info, const std::optional<Compiled>& compiled,
                               const std::optional<PackPlace>& place = std::nullopt, const juce::var& outputs = {},
                               const std::optional<AsRecorded>& asRecorded = std::nullopt);

    /** Why a header clock is not used, for a person ("YM2612: ..."); empty when it is used or not needed. */
    static juce::String describeClock(const char* chip, RecordedTiming::ClockSource source, uint32_t headerClock,
                                      uint32_t fixedClock);
};
