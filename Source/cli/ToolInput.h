#pragma once

#include "cli/CommandLine.h"
#include "pack/Pack.h"

#include <memory>
#include <vector>

/**
    One tune of a kelvane-render run: a log given on the command line, or one track of a pack
    (a folder, an .m3u / .m3u8 or a .zip) given there. A pack's tracks come in pack order; their
    outputs go into a folder named after the pack, each named "NN - <tune>" (NN the track number).
*/
struct ToolInput
{
    juce::File file;   // the log; for a pack track "<folder>/NN - <tune>.<ext>", a name for its outputs only
    juce::File folder; // where the outputs go
    std::shared_ptr<const Pack> pack; // null for a single log
    int track = -1;                   // a pack track's 0-based index in pack order

    bool isPackTrack() const noexcept { return pack != nullptr; }
    /** A pack track's number (1-based) and the pack's track count; 0 and 0 for a single log. */
    int getTrackNumber() const noexcept { return pack != nullptr ? track + 1 : 0; }
    int getTrackTotal() const noexcept { return pack != nullptr ? pack->size() : 0; }

    /** How messages name it: the log's path, or "<pack path> [03: <entry>]". */
    juce::String describe() const;

    /** Reads the log (a pack track through its pack, named after `file`). Never throws. */
    VgmFile::LoadResult load() const;

    /**
        The inputs one command-line argument gives: the log itself, or each track of a pack in
        order. A pack that cannot be read or holds no tune gives no input and sets `error`.
    */
    static std::vector<ToolInput> expand(const juce::File& given, const RenderSettings& settings, juce::String& error);

    /** A pack track's output name: "03 - Green Hill" for track 3, "03 - Green Hill.vgz" or "Green Hill.vgm". */
    static juce::String outputStem(const Pack& pack, int index);
};
