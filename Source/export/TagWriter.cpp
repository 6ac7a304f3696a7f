#include "export/TagWriter.h"

#include "export/ExportOutputs.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <memory>

namespace
{
TagLib::String toTagLib(const juce::String& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

juce::String fromTagLib(const TagLib::String& text)
{
    return juce::String::fromUTF8(text.toCString(true));
}

/**
    The text fields in both of the forms a file gets: the property-map key (a Vorbis comment field,
    or an ID3v2 frame through TagLib's mapping; keys without a standard frame, SYSTEM and RIPPER,
    become TXXX frames) and the RIFF INFO id. INFO has no free keys: the system goes to ISRF
    ("source form"), the ripper to ITCH ("technician"). The encoder software is ENCODER in Vorbis
    comments and ENCODING (TSSE) in ID3v2.
*/
struct TextField
{
    const char* vorbisKey;
    const char* id3Key;
    const char* infoId;
    juce::String TrackTags::*value;
};

const TextField TEXT_FIELDS[] = {
    {"TITLE", "TITLE", "INAM", &TrackTags::title},       {"ARTIST", "ARTIST", "IART", &TrackTags::artist},
    {"ALBUM", "ALBUM", "IPRD", &TrackTags::album},       {"DATE", "DATE", "ICRD", &TrackTags::date},
    {"COMMENT", "COMMENT", "ICMT", &TrackTags::comment}, {"SYSTEM", "SYSTEM", "ISRF", &TrackTags::system},
    {"RIPPER", "RIPPER", "ITCH", &TrackTags::ripper},    {"ENCODER", "ENCODING", "ISFT", &TrackTags::encoder},
};

/** The tags as a property map. Vorbis comments carry the track total in a field of its own,
    ID3v2 as "3/12" in the track number. */
TagLib::PropertyMap toProperties(const TrackTags& tags, const Loudness& track, bool vorbis)
{
    TagLib::PropertyMap map;
    const auto put = [&map](const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            map.replace(key, TagLib::StringList(toTagLib(value)));
    };
    for (const auto& field : TEXT_FIELDS)
        put(vorbis ? field.vorbisKey : field.id3Key, tags.*field.value);
    if (tags.trackNumber > 0)
    {
        const auto total = tags.trackTotal > 0 ? juce::String(tags.trackTotal) : juce::String();
        put("TRACKNUMBER", juce::String(tags.trackNumber) + (vorbis || total.isEmpty() ? juce::String() : "/" + total));
        if (vorbis)
            put("TRACKTOTAL", total);
    }
    if (track.hasIntegrated)
    {
        put("REPLAYGAIN_TRACK_GAIN", TagWriter::formatGain(track.replayGainDb()));
        put("REPLAYGAIN_TRACK_PEAK", TagWriter::formatPeak(track.peak));
    }
    return map;
}

void setInfoTag(TagLib::RIFF::Info::Tag& info, const TrackTags& tags)
{
    for (const auto& field : TEXT_FIELDS)
        info.setFieldText(field.infoId, toTagLib(tags.*field.value));
    info.setFieldText("IPRT", toTagLib(tags.trackNumber > 0 ? juce::String(tags.trackNumber) : juce::String()));
}

/** `file` opened with the TagLib class of its format (check isValid() before use). */
std::unique_ptr<TagLib::File> openAs(const juce::File& file, int format)
{
    const auto path = file.getFullPathName().toRawUTF8();
    switch (format)
    {
    case ExportOutputs::flac:
        return std::make_unique<TagLib::FLAC::File>(path, false);
    case ExportOutputs::aiff:
        return std::make_unique<TagLib::RIFF::AIFF::File>(path, false);
    default:
        return std::make_unique<TagLib::RIFF::WAV::File>(path, false);
    }
}

/** `file` opened to be tagged; null when it cannot be read as its format or not written. */
std::unique_ptr<TagLib::File> openFile(const juce::File& file, int format)
{
    auto opened = openAs(file, format);
    if (!opened->isValid() || opened->readOnly())
        return nullptr;
    return opened;
}

bool save(TagLib::File& file, int format)
{
    if (format == ExportOutputs::wav)
        return static_cast<TagLib::RIFF::WAV::File&>(file).save(TagLib::RIFF::WAV::File::AllTags,
                                                                TagLib::File::StripOthers, TagLib::ID3v2::v4);
    return file.save();
}
} // namespace

juce::String TagWriter::formatGain(double decibels)
{
    return juce::String(decibels, 2) + " dB";
}

juce::String TagWriter::formatPeak(double linear)
{
    return juce::String(linear, 6);
}

int TagWriter::formatOf(const juce::File& file)
{
    for (int format : {ExportOutputs::wav, ExportOutputs::aiff, ExportOutputs::flac})
        if (file.hasFileExtension(ExportOutputs::getExtension(format)))
            return format;
    return -1;
}

juce::String TagWriter::write(const juce::File& file, int format, const TrackTags& tags, const Loudness& track)
{
    auto opened = openFile(file, format);
    if (opened == nullptr)
        return "cannot read back " + file.getFullPathName() + " to tag it";

    const bool vorbis = format == ExportOutputs::flac;
    if (vorbis)
        static_cast<TagLib::FLAC::File&>(*opened).xiphComment(true);
    opened->setProperties(toProperties(tags, track, vorbis));
    if (format == ExportOutputs::wav)
        setInfoTag(*static_cast<TagLib::RIFF::WAV::File&>(*opened).InfoTag(), tags);
    if (!save(*opened, format))
        return "cannot write the tags of " + file.getFullPathName() + " (disk full?)";
    return {};
}

juce::String TagWriter::writeAlbumGain(const juce::File& file, int format, const Loudness& album)
{
    auto opened = openFile(file, format);
    if (opened == nullptr)
        return "cannot read " + file.getFullPathName() + " to tag it";
    auto map = opened->properties();
    if (album.hasIntegrated)
    {
        map.replace("REPLAYGAIN_ALBUM_GAIN", TagLib::StringList(toTagLib(formatGain(album.replayGainDb()))));
        map.replace("REPLAYGAIN_ALBUM_PEAK", TagLib::StringList(toTagLib(formatPeak(album.peak))));
    }
    else
    {
        map.erase("REPLAYGAIN_ALBUM_GAIN");
        map.erase("REPLAYGAIN_ALBUM_PEAK");
    }
    opened->setProperties(map);
    if (!save(*opened, format))
        return "cannot write the tags of " + file.getFullPathName() + " (disk full?)";
    return {};
}

juce::StringPairArray TagWriter::read(const juce::File& file, int format)
{
    juce::StringPairArray result;
    const auto opened = openAs(file, format);
    if (!opened->isValid())
        return result;
    for (const auto& [key, values] : opened->properties())
        if (!values.isEmpty())
            result.set(fromTagLib(key), fromTagLib(values.front()));
    if (format == ExportOutputs::wav)
        if (auto* info = static_cast<TagLib::RIFF::WAV::File&>(*opened).InfoTag())
            for (const auto& [id, value] : info->fieldListMap())
                result.set("INFO:" + juce::String(id.data(), id.size()), fromTagLib(value));
    return result;
}
