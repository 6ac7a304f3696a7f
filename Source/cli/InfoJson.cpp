/*
 * Builds one JSON object that describes an input log. The header's fields are always included. The
 * compiled event counts and lengths, the input's place in a pack, the outputs on record and the
 * as-recorded timing are added only when supplied. describeClock turns each chip's clock source
 * into a readable note, and toJson keeps only the notes that are not empty.
 */
#include "cli/InfoJson.h"

// Returns a note only when the header's clock was not taken, because it was absent or implausible,
// and names the fixed clock used instead. For the header's own clock, or a chip the log does not
// use, the result is empty.
juce::String InfoJson::describeClock(const char* chip, RecordedTiming::ClockSource source, uint32_t headerClock,
                                     uint32_t fixedClock)
{
    const auto fixed = "the fixed " + juce::String(fixedClock) + " Hz is used";
    switch (source)
    {
    case RecordedTiming::ClockSource::absent:
        return juce::String(chip) + ": the header gives no clock (0) although the log writes to the chip; " + fixed;
    case RecordedTiming::ClockSource::implausible:
        return juce::String(chip) + ": the header's clock " + juce::String(headerClock) + " Hz is implausible; " +
               fixed;
    case RecordedTiming::ClockSource::header:
    case RecordedTiming::ClockSource::notUsed:
        break;
    }
    return {};
}

// Each optional part adds its keys only when present, so readers must treat those keys as possibly
// absent. The true passed to JSON::toString asks for the whole object on one line.
juce::String InfoJson::toJson(const juce::File& file, const VgmInfo& info, const std::optional<Compiled>& compiled,
                              const std::optional<PackPlace>& place, const juce::var& outputs,
                              const std::optional<AsRecorded>& asRecorded)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("file", file.getFullPathName());
    object->setProperty("version", info.versionText);
    object->setProperty("totalSamples", juce::int64(info.totalSamples));
    // The header's sample counts are at 44100 Hz, so 441000 samples give a duration of 10.0
    // seconds.
    object->setProperty("duration", double(info.totalSamples) / 44100.0); // header samples are 44100 Hz
    object->setProperty("durationText", info.durationText);
    object->setProperty("hasLoop", info.hasLoop);
    object->setProperty("loopSamples", juce::int64(info.loopSamples));
    object->setProperty("title", info.title);
    object->setProperty("game", info.game);
    object->setProperty("system", info.system);
    object->setProperty("author", info.author);
    object->setProperty("date", info.date);
    object->setProperty("creator", info.creator);
    object->setProperty("notes", info.notes);
    object->setProperty("titleOriginal", info.titleOriginal);
    object->setProperty("gameOriginal", info.gameOriginal);
    object->setProperty("systemOriginal", info.systemOriginal);
    object->setProperty("authorOriginal", info.authorOriginal);
    object->setProperty("headerYm2612ClockHz", juce::int64(info.headerYmClock));
    object->setProperty("headerSn76489ClockHz", juce::int64(info.headerSnClock));
    object->setProperty("volumeModifier", int(info.volumeModifier));
    // The loop base is read as a signed byte, so byte values from 128 to 255 are written as
    // negative numbers.
    object->setProperty("loopBase", int(int8_t(info.loopBase)));
    object->setProperty("loopModifier", int(info.loopModifier));
    if (compiled)
    {
        object->setProperty("eventCount", juce::int64(compiled->eventCount));
        object->setProperty("totalLength", compiled->totalLength);
        object->setProperty("loopedLength", compiled->loopedLength);
        object->setProperty("unloopedLength", compiled->unloopedLength);
        object->setProperty("loopEventIndex", juce::int64(compiled->loopEventIndex));
    }
    if (place)
    {
        object->setProperty("pack", place->pack);
        object->setProperty("track", place->track);
        object->setProperty("tracks", place->tracks);
        object->setProperty("entry", place->entry);
    }
    // A var that is not an array, such as a void one, leaves the key out instead of writing null.
    if (outputs.isArray())
        object->setProperty("outputs", outputs);
    if (asRecorded)
    {
        const auto& timing = asRecorded->timing;
        auto recorded = std::make_unique<juce::DynamicObject>();
        // Unsigned clocks and counts are stored as int64 so values above the int range stay exact.
        recorded->setProperty("ym2612ClockHz", juce::int64(timing.ymClock));
        recorded->setProperty("sn76489ClockHz", juce::int64(timing.snClock));
        recorded->setProperty("vgmRate", timing.vgmRate);
        recorded->setProperty("gain", double(timing.gain));
        recorded->setProperty("loopPasses", juce::int64(asRecorded->loopPasses));
        juce::Array<juce::var> notes;
        // Only chips whose header clock was not used get a note, so the notes array may be empty.
        for (const auto& note : {describeClock("YM2612", timing.ymSource, timing.headerYmClock, timing.ymClock),
                                 describeClock("SN76489", timing.snSource, timing.headerSnClock, timing.snClock)})
            if (note.isNotEmpty())
                notes.add(note);
        recorded->setProperty("notes", notes);
        object->setProperty("asRecorded", juce::var(recorded.release()));
    }
    return juce::JSON::toString(juce::var(object.release()), true);
}
