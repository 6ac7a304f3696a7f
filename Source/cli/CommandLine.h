#pragma once

#include "export/TrackTags.h"
#include "export/TuningOptions.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** What one run of kelvane-render does, as read from its command line. */
struct RenderSettings
{
    enum class Mode
    {
        render,  // audio export through the Renderer
        info,    // one JSON object per file, nothing rendered
        raw,     // the chips' own output at the internal rate
        patches,   // the six FM voices at a log time
        patchBank, // every distinct FM voice of the tune, once each
        stageTracks, // each tune as a log of its own, for rendering elsewhere (render-across-hosts.sh)
        help,
        version
    };

    Mode mode = Mode::render;
    juce::File outFolder; // invalid: each input file's own folder
    int format = 0;       // 0 WAV, 1 AIFF, 2 FLAC
    int sampleRate = 48000;
    int bitDepth = 16;
    bool multiTrack = false;
    uint32_t loops = 2;
    double fadeSeconds = 1.0;
    double patchesAtSeconds = 0.0;
    TuningOptions tuning;
    int jobs = 1;
    bool quiet = false;
    TrackTags::Language tagLanguage = TrackTags::Language::english;
    bool album = false;        // the run is one album: track numbers in input order, album gain at the end
    juce::File manifest;       // invalid: no manifest
    bool skipExisting = false; // skip inputs whose outputs the manifest lists as complete
    juce::File stageFolder;    // --stage-tracks
    juce::File mergeManifest;  // lines written elsewhere, taken into the manifest where their files are in place
    int trackNumber = 0;       // --track: the one input's place in an album rendered in parts
    int trackTotal = 0;
    juce::Array<juce::File> files;
    int exportsInRun = 0; // the tunes the run exports, packs' tracks counted, once known (0: the files)

    /** What an output depends on besides its input, as recorded in the manifest: two runs whose
        settings are equal write the same bytes. Neither --album nor --track is in it: what they
        change is the track number, recorded and compared apart, and the album tags, which have
        lines of their own. */
    juce::var outputSettings() const;

    /** Threads for one export: two (chips on a worker thread) for the run's only export when there
        is a second core, else one. Two threads cost about a quarter more CPU than one for the same
        file, so a batch, which an archivist pays for in CPU, renders each export on one thread and
        several exports at once instead (--jobs). */
    int threadsPerExport(int cores) const
    {
        const int exports = exportsInRun > 0 ? exportsInRun : files.size();
        return cores >= 2 && exports <= 1 ? 2 : 1;
    }

    /** The folder the outputs of `input` go to. */
    juce::File destinationFor(const juce::File& input) const
    {
        return outFolder == juce::File() ? input.getParentDirectory() : outFolder;
    }
};

/**
    The command line of kelvane-render: "--key=value" options and flags in any order, then files
    ("--" ends the options). Every option is looked up in one table; values are checked strictly.
*/
class CommandLine
{
public:
    struct Result
    {
        RenderSettings settings;
        juce::String error; // "<argument>: <reason>" for a usage error, else empty

        bool ok() const noexcept { return error.isEmpty(); }
    };

    /** Parses the arguments (without the program name); relative paths are taken from `workingFolder`. */
    static Result parse(const juce::StringArray& arguments, const juce::File& workingFolder, int defaultJobs);

    static juce::String getHelpText();
    static juce::String getVersionText();
};
