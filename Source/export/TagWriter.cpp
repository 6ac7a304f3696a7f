#include "export/TagWriter.h"

#include "export/ExportOutputs.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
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

/**
    TagLib's file stream with a quicker insert for a file that grows. TagLib moves what follows the
    insertion through a buffer about the size of what is inserted (a FLAC's new tags and padding:
    5 KB), so tagging a 5 MB file took about 3,000 reads, writes and seeks each: some 10 ms of
    system time, 3 % of a whole export's CPU. This one moves the rest in 1 MB pieces, the last piece
    first (each lands past the next one to move); the bytes are the same. The first write grows the
    file: when it falls short (a full disk), nothing has moved yet and the insert is marked failed.
*/
class QuickInsertStream : public TagLib::FileStream
{
public:
    explicit QuickInsertStream(const char* path) : TagLib::FileStream(path) {}

    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override
    {
        const long end = length();
        const long growth = long(data.size()) - long(replace);
        const long rest = long(start + replace);
        if (growth <= 0 || rest >= end || readOnly())
        {
            TagLib::FileStream::insert(data, start, replace); // in place, shrinking, or at the end
            return;
        }
        constexpr long pieceBytes = 1 << 20;
        for (long pieceEnd = end; pieceEnd > rest;)
        {
            const long pieceStart = std::max(rest, pieceEnd - pieceBytes);
            seek(pieceStart);
            const auto piece = readBlock(size_t(pieceEnd - pieceStart));
            seek(pieceStart + growth);
            writeBlock(piece);
            if (long(piece.size()) != pieceEnd - pieceStart || (pieceEnd == end && length() != end + growth))
            {
                failed = true;
                return;
            }
            pieceEnd = pieceStart;
        }
        seek(long(start));
        writeBlock(data);
    }

    bool failed = false;
};

/** A file opened with the TagLib class of its format, through our stream (check isValid()). */
struct OpenedFile
{
    std::unique_ptr<QuickInsertStream> stream;
    std::unique_ptr<TagLib::File> file; // declared after the stream, so it goes first

    TagLib::File* operator->() const { return file.get(); }
    TagLib::File& operator*() const { return *file; }
};

OpenedFile openAs(const juce::File& file, int format)
{
    OpenedFile opened;
    opened.stream = std::make_unique<QuickInsertStream>(file.getFullPathName().toRawUTF8());
    switch (format)
    {
    case ExportOutputs::flac:
        opened.file =
            std::make_unique<TagLib::FLAC::File>(opened.stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        break;
    case ExportOutputs::aiff:
        opened.file = std::make_unique<TagLib::RIFF::AIFF::File>(opened.stream.get(), false);
        break;
    default:
        opened.file = std::make_unique<TagLib::RIFF::WAV::File>(opened.stream.get(), false);
        break;
    }
    return opened;
}

/** `file` opened to be tagged; its file is null when it cannot be read as its format or not written. */
OpenedFile openFile(const juce::File& file, int format)
{
    auto opened = openAs(file, format);
    if (!opened->isValid() || opened->readOnly())
        opened.file.reset();
    return opened;
}

bool save(OpenedFile& opened, int format)
{
    const bool saved = format == ExportOutputs::wav
                           ? static_cast<TagLib::RIFF::WAV::File&>(*opened).save(
                                 TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4)
                           : opened->save();
    return saved && !opened.stream->failed;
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
    if (opened.file == nullptr)
        return "cannot read back " + file.getFullPathName() + " to tag it";

    const bool vorbis = format == ExportOutputs::flac;
    if (vorbis)
        static_cast<TagLib::FLAC::File&>(*opened).xiphComment(true);
    opened->setProperties(toProperties(tags, track, vorbis));
    if (format == ExportOutputs::wav)
        setInfoTag(*static_cast<TagLib::RIFF::WAV::File&>(*opened).InfoTag(), tags);
    if (!save(opened, format))
        return "cannot write the tags of " + file.getFullPathName() + " (disk full?)";
    return {};
}

juce::String TagWriter::writeAlbumGain(const juce::File& file, int format, const Loudness& album)
{
    auto opened = openFile(file, format);
    if (opened.file == nullptr)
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
    if (!save(opened, format))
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
