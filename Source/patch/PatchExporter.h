#pragma once

#include "patch/PatchVoice.h"

#include <juce_core/juce_core.h>

#include <array>

class YM2612Chip;

/**
    Writes the FM voice of each YM2612 channel as a ".repatch" and a ".dmp" file into this process's
    private patch folder (the AppController's, see PatchFolder) when playback pauses, so that a
    channel's scope can be dragged out of the window as a patch. The files are registered with the
    AppController and deleted at quit; without a controller (quit has begun) nothing is written.

    Message thread only. The audio thread may still be inside a block when playback pauses, so a
    chip that belongs to the playback engine is read from one copy made between two blocks.
*/
class PatchExporter
{
public:
    PatchExporter() = default;
    ~PatchExporter();

    static constexpr int numVoices = 6;

    /**
        Writes each FM channel's voice as it sounds now as a .repatch and a .dmp file. Returns each
        channel's base path (see getPatchBasePath), empty where not both files were written (no chip,
        no controller or folder, or a write failed).
    */
    std::array<juce::String, numVoices> writePatches();

    /**
        "<patch folder>/<tune name without extension> - YM<c + 1>", the tune being the one the
        playback engine has loaded; empty when no chip is set, no controller exists or no private
        folder can be made (scopes then offer nothing to drag).
    */
    juce::String getPatchBasePath(int channel) const;

    /** "<folder>/<tune name without extension> - YM<c + 1>": the base path of a channel's patches. */
    static juce::String getPatchBasePath(const juce::File& folder, const juce::File& tune, int channel);

    /** The voice of channel c (0-5) of a chip. */
    static PatchVoice readVoice(const YM2612Chip& chip, int channel);

    /** The six voices of `ymChip`, from one copy made between two blocks when it is the playback engine's chip. */
    std::array<PatchVoice, numVoices> snapshotVoices() const;

    /** Replaces the content of `file` with `bytes` (truncated, never appended, never through a link). */
    static bool writeFile(const juce::File& file, const void* bytes, size_t numBytes);

    enum Format
    {
        repatch = 0,
        dmp = 1
    };

    int patchFormat = repatch; // the format a scope drag hands over
    YM2612Chip* ymChip = nullptr;

private:
    bool writeRepatch(const juce::String& base, const PatchVoice& voice);
    bool writeDmp(const juce::String& base, const PatchVoice& voice);

public:
    JUCE_DECLARE_SINGLETON(PatchExporter, false)
    JUCE_DECLARE_NON_COPYABLE(PatchExporter)
};
