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

/** The tags as a property map. Vorbis comments carry the track total in a field of its own,
    ID3v2 as "3/12" in the track number; the encoder software is ENCODER in Vorbis comments and
    ENCODING (TSSE) in ID3v2. Fields without a standard key (system, ripper) are plain keys:
    Vorbis fields, or TXXX frames in ID3v2. */
TagLib::PropertyMap toProperties(const TrackTags& tags, const Loudness& track, bool vorbis)
{
    TagLib::PropertyMap map;
    const auto put = [&map](const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            map.replace(key, TagLib::StringList(toTagLib(value)));
    };
    put("TITLE", tags.title);
    put("ARTIST", tags.artist);
    put("ALBUM", tags.album);
    put("DATE", tags.date);
    put("COMMENT", tags.comment);
    put("SYSTEM", tags.system);
    put("RIPPER", tags.ripper);
    put(vorbis ? "ENCODER" : "ENCODING", tags.encoder);
    if (tags.trackNumber > 0)
    {
        if (vorbis)
        {
            put("TRACKNUMBER", juce::String(tags.trackNumber));
            if (tags.trackTotal > 0)
                put("TRACKTOTAL", juce::String(tags.trackTotal));
        }
        else
            put("TRACKNUMBER", juce::String(tags.trackNumber) +
                                   (tags.trackTotal > 0 ? "/" + juce::String(tags.trackTotal) : juce::String()));
    }
    if (track.hasIntegrated)
    {
        put("REPLAYGAIN_TRACK_GAIN", TagWriter::formatGain(track.replayGainDb()));
        put("REPLAYGAIN_TRACK_PEAK", TagWriter::formatPeak(track.truePeak));
    }
    return map;
}

void setInfoTag(TagLib::RIFF::Info::Tag& info, const TrackTags& tags)
{
    // INFO has no free keys: the system goes to ISRF ("source form"), the ripper to ITCH ("technician").
    const std::pair<const char*, juce::String> fields[] = {
        {"INAM", tags.title},
        {"IART", tags.artist},
        {"IPRD", tags.album},
        {"ICRD", tags.date},
        {"ICMT", tags.comment},
        {"ISRF", tags.system},
        {"ITCH", tags.ripper},
        {"ISFT", tags.encoder},
        {"IPRT", tags.trackNumber > 0 ? juce::String(tags.trackNumber) : juce::String()},
    };
    for (const auto& [id, value] : fields)
        info.setFieldText(id, toTagLib(value));
}

/** Opens `file` with the TagLib class of its format; null when it cannot be read as one. */
std::unique_ptr<TagLib::File> openFile(const juce::File& file, int format)
{
    const auto path = file.getFullPathName().toRawUTF8();
    std::unique_ptr<TagLib::File> opened;
    switch (format)
    {
    case ExportOutputs::flac:
        opened = std::make_unique<TagLib::FLAC::File>(path, false);
        break;
    case ExportOutputs::aiff:
        opened = std::make_unique<TagLib::RIFF::AIFF::File>(path, false);
        break;
    default:
        opened = std::make_unique<TagLib::RIFF::WAV::File>(path, false);
        break;
    }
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
        map.replace("REPLAYGAIN_ALBUM_PEAK", TagLib::StringList(toTagLib(formatPeak(album.truePeak))));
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
    const auto path = file.getFullPathName().toRawUTF8();
    std::unique_ptr<TagLib::File> opened;
    switch (format)
    {
    case ExportOutputs::flac:
        opened = std::make_unique<TagLib::FLAC::File>(path, false);
        break;
    case ExportOutputs::aiff:
        opened = std::make_unique<TagLib::RIFF::AIFF::File>(path, false);
        break;
    default:
        opened = std::make_unique<TagLib::RIFF::WAV::File>(path, false);
        break;
    }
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
