#pragma once

#include "export/LoudnessMeter.h"

#include <juce_core/juce_core.h>

/**
    The album pass: once every track of an album is written, their files are measured together
    and each gets REPLAYGAIN_ALBUM_GAIN / _PEAK. The loudness is measured from the files as written
    (decoded), so the result depends only on the files and not on which run rendered which track:
    an interrupted batch finished later, or tracks rendered on several machines, get the same album
    tags as one uninterrupted run. The album peak is the highest track peak (the tracks'
    REPLAYGAIN_TRACK_PEAK: true peaks for stereo files, sample peaks for stems).
*/
namespace AlbumGain
{
/** Measures the files as one programme; `truePeaks` tells whether their track peaks are true
    peaks (stereo exports) or sample peaks (stems). `error` names the first file that cannot be read. */
Loudness measure(const juce::Array<juce::File>& files, bool truePeaks, juce::String& error);

/**
    Gives `file` the album tags unless it has them already: a copy is tagged under a temporary
    name and renamed over the file, so the file is complete at every moment. `changed` tells
    whether it was rewritten. Empty string or the reason.
*/
juce::String apply(const juce::File& file, const Loudness& album, bool& changed);
} // namespace AlbumGain
