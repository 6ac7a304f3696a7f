/*
 * Keeps a run's manifest so a batch can skip work already done. open loads this manifest's
 * entries, keyed by full output path, and any merge manifest's entries, keyed by file name.
 * isComplete and adopt compare those entries with the current input hash, settings text, track
 * position, version and output file hash. record, recordAlbum and adopt append lines through one
 * open manifest and update the in-memory entries to match. Input hashes are cached per source for
 * the whole run.
 */
#include "cli/BatchRecord.h"

#include "export/ExportOutputs.h"
#include "export/Sha256.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
/** Seconds of audio in a written file, from its header. */
double secondsOf(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    // An unreadable file or a zero sample rate gives 0 seconds instead of dividing by zero.
    return reader != nullptr && reader->sampleRate > 0 ? double(reader->lengthInSamples) / reader->sampleRate : 0.0;
}
} // namespace

// Settings are reduced once to their text form so every later match compares plain strings.
BatchRecord::BatchRecord(const RenderSettings& runSettings)
    : settings(runSettings), settingsText(Manifest::settingsText(runSettings.outputSettings()))
{
}

juce::String BatchRecord::open()
{
    if (!isEnabled())
        return {};
    // Damaged lines are counted, not fatal; merge-manifest damage is added to the same count.
    entries = Manifest::read(settings.manifest, damagedLines);
    if (settings.mergeManifest != juce::File())
    {
        if (!settings.mergeManifest.existsAsFile())
            return "no manifest to merge at " + settings.mergeManifest.getFullPathName();
        int damagedThere = 0;
        // Merge entries are keyed by bare file name, so several entries can share a key; adopt
        // narrows them by path suffix.
        for (auto& [path, entry] : Manifest::read(settings.mergeManifest, damagedThere))
            foreign.emplace(juce::File::createFileWithoutCheckingPath(path).getFileName(), std::move(entry));
        damagedLines += damagedThere;
    }
    // The manifest is opened for appending only after both reads, so it does not read its own new
    // lines.
    return manifest.open(settings.manifest);
}

juce::String BatchRecord::inputHash(const ToolInput& input, juce::String& error)
{
    const auto source = input.isPackTrack() ? input.pack->getTrack(input.track).file : input.file;
    const bool zipTrack = input.isPackTrack() && input.pack->getTrack(input.track).zipEntry >= 0;
    // A zip track is keyed by archive path plus "#" and track, e.g. "songs.zip#3", so tracks of
    // one archive cache separate hashes.
    const auto key = source.getFullPathName() + (zipTrack ? "#" + juce::String(input.track) : juce::String());
    if (const auto found = inputHashes.find(key); found != inputHashes.end())
        return found->second;
    juce::String hash;
    if (zipTrack)
    {
        // The entry's own bytes: the same hash as that log sent to another machine on its own.
        std::vector<uint8_t> bytes;
        if (input.pack->readZipEntry(input.track, bytes) == VgmFile::LoadStatus::loaded)
            hash = Sha256::ofBytes(bytes.data(), bytes.size());
        else
            error = "cannot read " + input.describe();
    }
    else
    {
        hash = Sha256::ofFile(source, error);
    }
    // Failures are not cached, so a later call retries the read.
    if (hash.isNotEmpty())
        inputHashes[key] = hash;
    return hash;
}

bool BatchRecord::matches(const Manifest::Entry& entry, const juce::String& hash, int trackNumber, int trackTotal) const
{
    return entry.inputSha256 == hash && Manifest::settingsText(entry.settings) == settingsText &&
           entry.trackNumber == trackNumber && entry.trackTotal == trackTotal &&
           entry.version == CommandLine::getVersionText();
}

int BatchRecord::adopt(const ToolInput& input, const juce::Array<juce::File>& outputs, int trackNumber, int trackTotal,
                       juce::String& error)
{
    int adopted = 0;
    if (foreign.empty())
        return adopted;
    juce::String readError;
    const auto hash = inputHash(input, readError);
    if (hash.isEmpty())
        return adopted;
    // A pack's files lie in a folder named after the pack: their names are compared with it.
    const auto base = input.isPackTrack() ? input.folder.getParentDirectory() : input.folder;
    for (const auto& output : outputs)
    {
        if (!output.existsAsFile())
            continue;
        const auto name = "/" + output.getRelativePathFrom(base);
        const auto [first, last] = foreign.equal_range(output.getFileName());
        for (auto it = first; it != last; ++it)
        {
            const auto& there = it->second;
            // A foreign entry is taken only if its recorded path ends with the same relative name,
            // every match field agrees, and the file here still has the recorded output hash.
            if (!there.output.endsWith(name) || !matches(there, hash, trackNumber, trackTotal) ||
                Sha256::ofFile(output, readError) != there.outputSha256)
                continue;
            // The copy keeps the foreign hashes and settings but names this machine's input and
            // output paths.
            auto here = there;
            here.input = input.describe();
            here.output = output.getFullPathName();
            if (auto reason = manifest.append(here); reason.isNotEmpty())
            {
                error = reason;
                return adopted;
            }
            entries[here.output] = here;
            ++adopted;
            // One adopted entry per output is enough; the other candidates are not checked.
            break;
        }
    }
    return adopted;
}

bool BatchRecord::isComplete(const ToolInput& input, const juce::Array<juce::File>& outputs, int trackNumber,
                             int trackTotal)
{
    // No outputs counts as incomplete, so an empty job is never skipped.
    if (!isEnabled() || outputs.isEmpty())
        return false;
    juce::String error;
    const auto hash = inputHash(input, error);
    if (hash.isEmpty())
        return false;
    for (const auto& output : outputs)
    {
        const auto found = entries.find(output.getFullPathName());
        if (found == entries.end())
            return false;
        if (!matches(found->second, hash, trackNumber, trackTotal))
            return false;
        const auto& entry = found->second;
        juce::String readError;
        // An entry is trusted only if the file on disk still hashes to the recorded value.
        if (!output.existsAsFile() || Sha256::ofFile(output, readError) != entry.outputSha256)
            return false;
    }
    return true;
}

juce::String BatchRecord::append(Manifest::Entry entry, const juce::File& output)
{
    juce::String error;
    // The output hash is taken from the file as it is now, so it must be written before this call.
    entry.outputSha256 = Sha256::ofFile(output, error);
    if (entry.outputSha256.isEmpty())
        return error;
    if (auto reason = manifest.append(entry); reason.isNotEmpty())
        return reason;
    entries[entry.output] = entry;
    return {};
}

juce::String BatchRecord::record(const ToolJob& job)
{
    if (!isEnabled())
        return {};
    Manifest::Entry entry;
    juce::String error;
    entry.input = job.input.describe();
    entry.inputSha256 = inputHash(job.input, error);
    if (entry.inputSha256.isEmpty())
        return error;
    entry.trackNumber = job.trackNumber;
    entry.trackTotal = job.trackTotal;
    // The format index selects the extension name; an index outside 0-2 gives an empty string from
    // StringArray.
    entry.format = juce::StringArray{"wav", "aiff", "flac"}[settings.format];
    entry.sampleRate = settings.sampleRate;
    entry.bitDepth = settings.bitDepth;
    entry.settings = juce::JSON::parse(settingsText);
    entry.version = CommandLine::getVersionText();

    const auto& outputs = job.getOutputs();
    for (int i = 0; i < outputs.size(); ++i)
    {
        entry.output = outputs[i].getFullPathName();
        entry.seconds = secondsOf(outputs[i]);
        // Outputs without a measured loudness get a default Loudness.
        entry.loudness = size_t(i) < job.getLoudness().size() ? job.getLoudness()[size_t(i)] : Loudness();
        if (auto reason = append(entry, outputs[i]); reason.isNotEmpty())
            return reason;
    }
    return {};
}

juce::String BatchRecord::recordAlbum(const juce::File& output, const Loudness& album)
{
    if (!isEnabled())
        return {};
    const auto found = entries.find(output.getFullPathName());
    if (found == entries.end())
        return {};
    auto entry = found->second;
    entry.hasAlbumGain = true;
    entry.album = album;
    // Album gain is added by appending a new line for the same output, and the in-memory entry is
    // replaced with it.
    return append(entry, output);
}
