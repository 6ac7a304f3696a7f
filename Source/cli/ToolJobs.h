#pragma once

#include "cli/CommandLine.h"
#include "cli/ToolInput.h"
#include "export/Renderer.h"

#include <atomic>
#include <memory>

/**
    One input's work in kelvane-render (a log, or a track of a pack): an export through the Renderer, the raw chip output or
    the patch snapshot. Prepared on the main thread (loading, checks), then run on its own thread;
    the main thread polls it for progress and the end.
*/
class ToolJob
{
public:
    ToolJob(const ToolInput& tune, const RenderSettings& runSettings) : input(tune), settings(runSettings) {}
    virtual ~ToolJob() = default;

    /** Loads the tune and checks the destination; returns the reason when the job cannot run. */
    juce::String prepare();

    virtual void start() = 0;
    virtual bool isRunning() const = 0;
    virtual void cancel() = 0;

    /** Fraction done, 0 to 1 (an estimate: a looping tune's end is not known in advance). */
    double getProgress() const noexcept { return juce::jlimit(0.0, 1.0, progress.load()); }

    /** After the job ended: the reason it failed, or empty. */
    const juce::String& getError() const noexcept { return error; }
    bool wasCancelled() const noexcept { return cancelled; }

    /** The files a successful job wrote. */
    const juce::Array<juce::File>& getOutputs() const noexcept { return outputs; }

    /** After a successful export: the loudness of each file written, in the order of getOutputs(). */
    const std::vector<Loudness>& getLoudness() const noexcept { return loudness; }

    const ToolInput input;

    /** The track's place in its album (pack order, or the order of an --album run); 0 for none.
        Set before prepare(). */
    int trackNumber = 0, trackTotal = 0;
    /** The input's position in the run, for the caller's bookkeeping. */
    int runIndex = -1;

    /** The files the job for `input` would write (render, raw and patch modes). */
    static juce::Array<juce::File> plannedOutputs(const ToolInput& input, const RenderSettings& settings);

    /** Makes the job for the mode of the settings. */
    static std::unique_ptr<ToolJob> create(const ToolInput& input, const RenderSettings& settings);

protected:
    /** Gives the read log to the job's engine and applies the settings. */
    virtual VgmFile::LoadStatus load(std::unique_ptr<VgmFile> log) = 0;

    const RenderSettings& settings;
    juce::File destination;
    std::atomic<double> progress{0.0};
    juce::String error;
    bool cancelled = false;
    juce::Array<juce::File> outputs;
    std::vector<Loudness> loudness;
};

/** The audio export: the same Renderer, engine preparation and messages as the player's export. */
class ExportJob : public ToolJob
{
public:
    using ToolJob::ToolJob;

    void start() override;
    bool isRunning() const override { return renderer.isThreadRunning(); }
    void cancel() override { renderer.signalThreadShouldExit(); }

private:
    VgmFile::LoadStatus load(std::unique_ptr<VgmFile> log) override;
    void handle(const juce::String& message);

    Renderer renderer;
};

/** Raw chip output and patch snapshots: the work runs on a thread of the job's own. */
class EngineJob : public ToolJob, private juce::Thread
{
public:
    EngineJob(const ToolInput& tune, const RenderSettings& runSettings);
    ~EngineJob() override;

    void start() override
    {
        if (!startThread())
            error = "cannot start a render thread (out of memory?)";
    }
    bool isRunning() const override { return isThreadRunning(); }
    void cancel() override { signalThreadShouldExit(); }

private:
    VgmFile::LoadStatus load(std::unique_ptr<VgmFile> log) override;
    void run() override;
    void writeRaw();
    void writePatches();

    PlaybackEngine engine;
};
