#include "cli/InfoJson.h"

juce::String InfoJson::toJson(const juce::File& file, const VgmInfo& info, const std::optional<Compiled>& compiled,
                              const std::optional<PackPlace>& place,
                              const juce::var& outputs)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("file", file.getFullPathName());
    object->setProperty("version", info.versionText);
    object->setProperty("totalSamples", juce::int64(info.totalSamples));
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
    if (outputs.isArray())
        object->setProperty("outputs", outputs);
    return juce::JSON::toString(juce::var(object.release()), true);
}
