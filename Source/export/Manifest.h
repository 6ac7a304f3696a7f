#pragma once

#include "export/LoudnessMeter.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <map>
#include <optional>

/**
    The record of a batch: one JSON object per output file, one line each, appended and flushed to
    the disk as each output is complete. A later line about the same output replaces an earlier
    one (the album pass rewrites files and adds a line for each). Lines that are not whole, valid
    objects (a torn last line, damage) are ignored when read: their inputs simply render again.
*/
class Manifest
{
public:
    struct Entry
    {
        juce::String input, inputSha256;
        int trackNumber = 0, trackTotal = 0;
        juce::String output, outputSha256;
        juce::String format; // "wav", "aiff", "flac"
        int sampleRate = 0, bitDepth = 0;
        double seconds = 0.0;
        Loudness loudness;
        bool hasAlbumGain = false;
        Loudness album;
        juce::var settings; // what the output depends on besides the input: format, tuning, ...
        juce::String version;

        juce::String toJsonLine() const;
        /** The entry of one manifest line; nothing when the line is damaged or incomplete. */
        static std::optional<Entry> fromJsonLine(const juce::String& line);
    };

    /** Settings as canonical text, for comparing the settings of two runs. */
    static juce::String settingsText(const juce::var& settings);

    /** The entries of a manifest by output path (the last line about each wins); a missing file
        gives none. `damagedLines` counts the lines that were ignored. */
    static std::map<juce::String, Entry> read(const juce::File& file, int& damagedLines);

    Manifest() = default;
    ~Manifest();

    /** Opens the manifest for appending (created 0644 if missing); a torn last line is ended first
        so that it stays one damaged line. Empty string or the reason. */
    juce::String open(const juce::File& file);

    /** Appends one line and flushes it to the disk (fsync). Empty string or the reason (the disk is
        full, ...). */
    juce::String append(const Entry& entry);

private:
    std::FILE* stream = nullptr;
    juce::File path;

    JUCE_DECLARE_NON_COPYABLE(Manifest)
};
