/*
 * Turns manifest entries into one-line JSON objects and back, and reads a manifest line by line
 * into a map keyed by output path. Entries are appended through an owned FILE stream opened with
 * O_APPEND, and each line is synced to disk. Loudness is a nested object whose peak key names the
 * peak's kind; loudnessFrom reverses loudnessVar, and fromJsonLine rejects lines whose required
 * fields are missing or malformed. open must succeed before append can write, and the destructor
 * closes the stream.
 */
#include "export/Manifest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::var loudnessVar(const Loudness& loudness)
{
    auto object = std::make_unique<juce::DynamicObject>();
    // An empty var marks silence; loudnessFrom reads void or undefined back as no integrated
    // value.
    object->setProperty("integratedLufs", loudness.hasIntegrated ? juce::var(loudness.integratedLufs) : juce::var());
    object->setProperty("rangeLu", loudness.rangeLu);
    // A stem's sample peak is recorded under its own names, so that no reader takes it for a true peak.
    const juce::String kind = loudness.peakIsTrue ? "truePeak" : "samplePeak";
    object->setProperty(kind, loudness.peak);
    // A zero peak gets no dB figure instead of peakDb's -200.
    object->setProperty(kind + "Db", loudness.peak > 0.0 ? juce::var(loudness.peakDb()) : juce::var());
    if (loudness.hasIntegrated)
        object->setProperty("replayGainDb", loudness.replayGainDb());
    return juce::var(object.release());
}

Loudness loudnessFrom(const juce::var& value)
{
    Loudness loudness;
    if (!value.isObject())
        return loudness;
    // Any object counts as measured, since `measured` itself is not stored. An object with no
    // samplePeak key reads as a true peak.
    loudness.measured = true;
    const auto integrated = value["integratedLufs"];
    loudness.hasIntegrated = !integrated.isVoid() && !integrated.isUndefined();
    loudness.integratedLufs = loudness.hasIntegrated ? double(integrated) : 0.0;
    loudness.rangeLu = value["rangeLu"];
    loudness.peakIsTrue = !value.hasProperty("samplePeak");
    loudness.peak = loudness.peakIsTrue ? value["truePeak"] : value["samplePeak"];
    return loudness;
}

bool isText(const juce::var& value)
{
    // Rejects non-strings and empty strings; toString alone would turn a number into text.
    return value.isString() && value.toString().isNotEmpty();
}
} // namespace

juce::String Manifest::Entry::toJsonLine() const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("input", input);
    object->setProperty("inputSha256", inputSha256);
    object->setProperty("track", trackNumber);
    object->setProperty("trackTotal", trackTotal);
    object->setProperty("output", output);
    object->setProperty("outputSha256", outputSha256);
    object->setProperty("format", format);
    object->setProperty("rate", sampleRate);
    object->setProperty("bits", bitDepth);
    object->setProperty("seconds", seconds);
    object->setProperty("loudness", loudnessVar(loudness));
    if (hasAlbumGain)
        object->setProperty("album", loudnessVar(album));
    object->setProperty("settings", settings);
    object->setProperty("version", version);
    // The second argument puts the object on one line, which the line-per-entry file depends on.
    return juce::JSON::toString(juce::var(object.release()), true);
}

std::optional<Manifest::Entry> Manifest::Entry::fromJsonLine(const juce::String& line)
{
    juce::var parsed;
    if (!juce::JSON::parse(line, parsed).wasOk() || !parsed.isObject())
        return std::nullopt;
    Entry entry;
    entry.input = parsed["input"].toString();
    entry.inputSha256 = parsed["inputSha256"].toString();
    entry.output = parsed["output"].toString();
    entry.outputSha256 = parsed["outputSha256"].toString();
    entry.format = parsed["format"].toString();
    entry.version = parsed["version"].toString();
    entry.settings = parsed["settings"];
    // Each hash must be exactly 64 lowercase hex digits; uppercase or a shorter value makes the
    // line damaged.
    for (const auto* hash : {&entry.inputSha256, &entry.outputSha256})
        if (hash->length() != 64 || !hash->containsOnly("0123456789abcdef"))
            return std::nullopt;
    if (!isText(parsed["input"]) || !isText(parsed["output"]) || !entry.settings.isObject() ||
        !parsed["loudness"].isObject())
        return std::nullopt;
    entry.trackNumber = parsed["track"];
    entry.trackTotal = parsed["trackTotal"];
    entry.sampleRate = parsed["rate"];
    entry.bitDepth = parsed["bits"];
    entry.seconds = parsed["seconds"];
    entry.loudness = loudnessFrom(parsed["loudness"]);
    // The album is parsed regardless; a missing one yields a default Loudness with measured false.
    entry.hasAlbumGain = parsed["album"].isObject();
    entry.album = loudnessFrom(parsed["album"]);
    return entry;
}

juce::String Manifest::settingsText(const juce::var& settings)
{
    return juce::JSON::toString(settings, true);
}

std::map<juce::String, Manifest::Entry> Manifest::read(const juce::File& file, int& damagedLines)
{
    std::map<juce::String, Entry> entries;
    damagedLines = 0;
    if (!file.existsAsFile())
        return entries;
    // Line by line: the manifest of a large collection runs to hundreds of megabytes.
    juce::FileInputStream stream(file);
    // A file that cannot be opened gives no entries and counts no damaged lines.
    while (stream.openedOk() && !stream.isExhausted())
    {
        const auto line = stream.readNextLine();
        if (line.trim().isEmpty())
            continue;
        if (auto entry = Entry::fromJsonLine(line))
            entries[entry->output] = *entry;
        else
            ++damagedLines;
    }
    return entries;
}

Manifest::~Manifest()
{
    if (stream != nullptr)
        std::fclose(stream);
}

juce::String Manifest::open(const juce::File& file)
{
    path = file;
    // O_APPEND sends every write to the current end of the file, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot open the manifest " + file.getFullPathName() + " (" + juce::String(std::strerror(errno)) + ")";
    // On success the stream owns the descriptor; on failure it is closed here so it does not leak.
    stream = ::fdopen(fd, "a+");
    if (stream == nullptr)
    {
        ::close(fd);
        return "cannot open the manifest " + file.getFullPathName();
    }
    // A line torn by a kill or a full disk is ended, so that the next line is not glued to it.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    // pread reads the last byte without moving the file offset. A file ending mid-line gets a
    // newline, so that the torn line stays a single damaged line.
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        if (std::fputc('\n', stream) == EOF || std::fflush(stream) != 0)
            return "cannot write the manifest " + file.getFullPathName() + " (" + juce::String(std::strerror(errno)) +
                   ")";
    return {};
}

juce::String Manifest::append(const Entry& entry)
{
    if (stream == nullptr)
        return "the manifest is not open";
    const auto line = entry.toJsonLine() + "\n";
    const auto* bytes = line.toRawUTF8();
    // The length in UTF-8 bytes, which is what fwrite needs, not the count of characters.
    const size_t length = std::strlen(bytes);
    // Flush moves the line into the kernel and fsync onto the disk, so an entry that append
    // reports written survives a crash; errno supplies the reason on failure.
    if (std::fwrite(bytes, 1, length, stream) != length || std::fflush(stream) != 0 || ::fsync(::fileno(stream)) != 0)
        return "cannot write the manifest " + path.getFullPathName() + " (" + juce::String(std::strerror(errno)) + ")";
    return {};
}
