#pragma once

#include "cli/CommandLine.h"
#include "cli/ToolJobs.h"
#include "export/Manifest.h"

#include <map>

/**
    The manifest side of a kelvane-render batch: reads what an earlier run recorded, tells which
    inputs are complete (--skip-existing), and appends a line for each file as its job finishes
    and again when the album pass rewrites it. Without --manifest it records nothing and skips
    nothing.
*/
class BatchRecord
{
public:
    explicit BatchRecord(const RenderSettings& runSettings);

    /** Reads the manifest and opens it for appending. Empty string or the reason. */
    juce::String open();
    bool isEnabled() const noexcept { return settings.manifest != juce::File(); }
    int getDamagedLines() const noexcept { return damagedLines; }

    /** The SHA-256 of an input's bytes (computed once): the log, or for a pack track its file or its
        zip entry; empty and `error` set when it cannot be read. */
    juce::String inputHash(const ToolInput& input, juce::String& error);

    /**
        Takes in the lines of the --merge-manifest file about `input`: for each of its files in
        `outputs`, a line there written for a file of the same name
        (below its own output folder: "NAME.flac", or "PACK/NN - NAME.flac") with the same input
        hash, settings, track and version, whose recorded hash the file here has, is appended with
        this input's and this file's paths. Returns how many were taken in; `error` is set when the
        manifest cannot be written.
    */
    int adopt(const ToolInput& input, const juce::Array<juce::File>& outputs, int trackNumber, int trackTotal,
              juce::String& error);

    /**
        True when every file of `input` is listed with the same input hash, settings, track and
        version, and each file still has its listed hash.
    */
    bool isComplete(const ToolInput& input, const juce::Array<juce::File>& outputs, int trackNumber, int trackTotal);

    /** Appends the lines of a finished export job. Empty string or the reason. */
    juce::String record(const ToolJob& job);

    /** Appends the line of a file the album pass rewrote. Empty string or the reason. */
    juce::String recordAlbum(const juce::File& output, const Loudness& album);

private:
    juce::String append(Manifest::Entry entry, const juce::File& output);
    /** Whether an entry was written for this input, these settings, this track and this version. */
    bool matches(const Manifest::Entry& entry, const juce::String& hash, int trackNumber, int trackTotal) const;

    const RenderSettings& settings;
    const juce::String settingsText;
    std::map<juce::String, Manifest::Entry> entries;      // by output path: what is on record
    std::multimap<juce::String, Manifest::Entry> foreign; // --merge-manifest lines by output file name
    std::map<juce::String, juce::String> inputHashes;
    int damagedLines = 0;
    Manifest manifest;
};
