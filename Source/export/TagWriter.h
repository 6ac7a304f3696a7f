#pragma once

#include "export/LoudnessMeter.h"
#include "export/TrackTags.h"

#include <juce_core/juce_core.h>

/**
    Writes tags into complete exported files with TagLib: a Vorbis comment in FLAC, an ID3v2 chunk
    and a RIFF INFO list in WAV, an ID3v2 chunk in AIFF. The ReplayGain 2.0 values (reference
    −18 LUFS) go with them: REPLAYGAIN_TRACK_GAIN / _PEAK, and REPLAYGAIN_ALBUM_GAIN / _PEAK once an
    album is measured. The peak is the true peak, linear. Errors come back as short English reasons.
*/
namespace TagWriter
{
/** Writes the tags and the track gain (none for a silent track) into `file`, replacing any tags. */
juce::String write(const juce::File& file, int format, const TrackTags& tags, const Loudness& track);

/** Adds or replaces the album gain and peak in a tagged file, keeping every other tag. */
juce::String writeAlbumGain(const juce::File& file, int format, const Loudness& album);

/** The tags of a file as key → first value ("TITLE", "REPLAYGAIN_ALBUM_GAIN"; WAV's RIFF INFO fields
    as "INFO:INAM" ...); empty when TagLib cannot read it. */
juce::StringPairArray read(const juce::File& file, int format);

/** The format index of an exported file from its extension (-1 when it is none of ours). */
int formatOf(const juce::File& file);

/** "-3.21 dB" */
juce::String formatGain(double decibels);
/** "0.987654" */
juce::String formatPeak(double linear);
} // namespace TagWriter
