/*
 * Connects the Renderer to the message thread. `start` refuses a second export or a bad
 * destination, hands the choices to the renderer and starts its thread. Every renderer message is
 * forwarded to this object's listeners, and loudness messages are also kept for
 * `describeLastLoudness`.
 */
#include "export/ExportController.h"

ExportController::ExportController()
{
    renderer.addActionListener(this);
}

ExportController::~ExportController()
{
    // A timeout of -1 waits for the render thread to end, so no message reaches a half-destroyed
    // controller.
    renderer.stopThread(-1);
    renderer.removeActionListener(this);
}

bool ExportController::isExporting() const
{
    return renderer.isThreadRunning();
}

juce::String ExportController::start(const juce::File& tune, const TuningOptions& tuning, const ExportChoices& choices)
{
    // The renderer's engine must never be reloaded under a running export.
    if (isExporting())
        return "an export is running";
    if (choices.destination.isEmpty() || !juce::File(choices.destination).isDirectory())
        return "no destination folder";
    if (tune == juce::File())
        return "no tune";
    renderer.setFormat(choices.format);
    renderer.setSampleRate(choices.sampleRate);
    renderer.setBitDepth(choices.bitDepth);
    renderer.setMultiTrack(choices.multiTrack);
    renderer.setDestination(choices.destination);
    // This stops a previous export's loudness from being reported during the new one.
    lastLoudness.clear();
    // The tune is read and compiled on the render thread; a tune that no longer loads comes back
    // as "exportFailed:".
    renderer.startExport(tune, tuning);
    if (!renderer.isThreadRunning())
        return "cannot start the export thread";
    sendActionMessage("exportStarted");
    return {};
}

void ExportController::cancel()
{
    renderer.signalThreadShouldExit();
}

juce::String ExportController::describeLastLoudness() const
{
    const Loudness* loudest = nullptr;
    // A measured file with integrated loudness beats one without, and otherwise the higher
    // integrated value wins.
    for (const auto& one : lastLoudness)
        if (one.measured && (loudest == nullptr || !loudest->hasIntegrated ||
                             (one.hasIntegrated && one.integratedLufs > loudest->integratedLufs)))
            loudest = &one;
    if (loudest == nullptr)
        return {};
    // With several files (stems), the prefix marks the value as the loudest of them.
    return (lastLoudness.size() > 1 ? "MAX " : "") + loudest->describeShort();
}

void ExportController::actionListenerCallback(const juce::String& message)
{
    // Parsing before forwarding lets listeners read the new loudness at once.
    if (message.startsWith("loudness:"))
        lastLoudness = Renderer::parseLoudnessMessage(message);
    sendActionMessage(message);
}
