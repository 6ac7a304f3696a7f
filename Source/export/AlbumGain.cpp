/*
 * Measures a set of audio files as one programme and writes album ReplayGain tags into each.
 * `measure` decodes every file in blocks into its own LoudnessMeter, combines the meters, and
 * takes the album peak from the highest REPLAYGAIN_TRACK_PEAK tag read back from the files.
 * `apply` takes the Loudness that `measure` returns and compares it with each file's current album
 * tags. Only when they differ does it tag a copy and rename the copy over the file.
 */
#include "export/AlbumGain.h"

#include "export/TagWriter.h"
#include "export/TemporaryOutput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

Loudness AlbumGain::measure(const juce::Array<juce::File>& files, bool truePeaks, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    double peak = 0.0;
    constexpr int blockFrames = 65536;

    for (const auto& file : files)
    {
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr)
        {
            error = "cannot read " + file.getFullPathName() + " to measure the album";
            // One unreadable file ends the whole measurement with an empty Loudness and the error
            // set.
            return {};
        }
        const int channels = int(reader->numChannels);
        auto meter = std::make_unique<LoudnessMeter>(channels, reader->sampleRate, false);
        juce::AudioBuffer<float> block(channels, blockFrames);
        for (juce::int64 at = 0; at < reader->lengthInSamples; at += blockFrames)
        {
            // The last block is shorter: a file of 100000 samples is read as 65536 and then 34464
            // frames.
            const int frames = int(juce::jmin(juce::int64(blockFrames), reader->lengthInSamples - at));
            if (!reader->read(&block, 0, frames, at, true, true))
            {
                error = "cannot read " + file.getFullPathName() + " to measure the album";
                return {};
            }
            meter->addPlanes(block.getArrayOfReadPointers(), frames);
        }
        meters.push_back(std::move(meter));
        // The peak comes from the written tags, not from the decoded samples.
        const auto trackPeak = TagWriter::read(file, TagWriter::formatOf(file))["REPLAYGAIN_TRACK_PEAK"];
        peak = juce::jmax(peak, trackPeak.getDoubleValue());
    }

    std::vector<const LoudnessMeter*> all;
    for (const auto& meter : meters)
        all.push_back(meter.get());
    auto album = LoudnessMeter::combine(all);
    album.peak = peak;
    album.peakIsTrue = truePeaks;
    return album;
}

juce::String AlbumGain::apply(const juce::File& file, const Loudness& album, bool& changed)
{
    changed = false;
    const int format = TagWriter::formatOf(file);
    const auto tags = TagWriter::read(file, format);
    // Without an integrated loudness, both the gain and the peak wanted are empty strings.
    const bool wanted = album.hasIntegrated;
    const auto gain = wanted ? TagWriter::formatGain(album.replayGainDb()) : juce::String();
    const auto peak = wanted ? TagWriter::formatPeak(album.peak) : juce::String();
    // Tags that already match leave the file untouched, with `changed` still false.
    if (tags["REPLAYGAIN_ALBUM_GAIN"] == gain && tags["REPLAYGAIN_ALBUM_PEAK"] == peak)
        return {};

    const auto copy = TemporaryOutput::create(file);
    if (copy == juce::File())
        return "cannot create a temporary file beside " + file.getFullPathName();
    // Each failure deletes the temporary copy, so no partial copy stays beside the file.
    auto fail = [&copy](const juce::String& reason)
    {
        copy.deleteFile();
        return reason;
    };
    if (!file.copyFileTo(copy))
        return fail("cannot copy " + file.getFullPathName() + " (disk full?)");
    if (auto reason = TagWriter::writeAlbumGain(copy, format, album); reason.isNotEmpty())
        return fail(reason);
    // The file is replaced only after the copy is fully tagged.
    if (!copy.moveFileTo(file))
        return fail("cannot replace " + file.getFullPathName());
    changed = true;
    return {};
}
