#pragma once

#include "export/Renderer.h"

#include <juce_events/juce_events.h>

/** What a person chose on the export screen, read once when an export starts. */
struct ExportChoices
{
    int format = ExportOutputs::wav;
    int sampleRate = 48000;
    int bitDepth = 16;
    bool multiTrack = false;
    juce::String destination;
};

/**
    Runs the player's exports: owns the renderer, gives it the choices and the tune when an export
    starts, and passes the renderer's messages on to its listeners ("progress:%f", "loudness:...",
    "exportDone", "exportCanceled", "exportFailed:reason"), adding "exportStarted" when one begins.
    Choices made while an export runs wait for the next one: the renderer never changes under a
    running export. Message thread only (the renderer's own thread does the work).
*/
class ExportController : public juce::ActionBroadcaster, private juce::ActionListener
{
public:
    ExportController();
    ~ExportController() override; // a running export ends as cancelled first

    /**
        Loads `tune` into the renderer's private engine with `tuning` and starts the export. Returns
        an empty string, or why nothing started: an export is running, the destination folder is
        missing, or the tune cannot be loaded.
    */
    juce::String start(const juce::File& tune, const TuningOptions& tuning, const ExportChoices& choices);

    void cancel();
    bool isExporting() const;

    /** The loudness of each file of the last finished export (empty before one finished). */
    const std::vector<Loudness>& getLastLoudness() const noexcept { return lastLoudness; }

    /** The loudness of the last export for the LCD: the stereo file's, or the loudest stem's. */
    juce::String describeLastLoudness() const;

    Renderer& getRenderer() noexcept { return renderer; }

private:
    void actionListenerCallback(const juce::String& message) override;

    Renderer renderer;
    std::vector<Loudness> lastLoudness;

    JUCE_DECLARE_NON_COPYABLE(ExportController)
};
