#pragma once

#include "engine/PlaybackEngine.h"
#include "export/ExportRun.h"
#include "export/TrackTags.h"
#include "export/TuningOptions.h"

#include <juce_events/juce_events.h>

#include <functional>

/**
    The offline export: renders the tune loaded into its private engine to WAV, AIFF or FLAC files
    on its own thread ("renderThread"), faster than real time, without touching playback.

    Stereo: one file "<tune>.<ext>" with the full mix. Multi-track: ten files "<tune> - YM1" ...
    "<tune> - YM6", "<tune> - SN1" ... "<tune> - SN4", each one chip channel after its own filter
    and resampler, all with exactly the frames of the stereo export.

    Every file is tagged (stems as "Title (FM 1)" ... "Title (PSG 4)") and its loudness measured as
    it is written.

    Reports through action messages (see ExportRun): "progress:%f", then "exportDone" (just before
    it "loudness:" + one Loudness::toText() per file, joined by ';'), "exportCanceled" or
    "exportFailed:" + reason. Cancel with signalThreadShouldExit().
*/
class Renderer : public juce::Thread, public juce::ActionBroadcaster
{
public:
    Renderer();
    ~Renderer() override; // stops a running export (it ends as cancelled) before anything is destroyed

    void run() override;

    // Settings, set on the message thread before the thread starts.
    void setFormat(int newFormat) { format = newFormat; } // 0 WAV, 1 AIFF, 2 FLAC
    void setMultiTrack(bool shouldBeMultiTrack) { multiTrack = shouldBeMultiTrack; }
    void setDestination(const juce::String& folder) { destination = folder; }
    void setSampleRate(int hz);
    void setBitDepth(int bits);
    /** The tags of the next export; prepare() sets them from the log in `tagLanguage`. */
    void setTags(const TrackTags& newTags) { tags = newTags; }
    const TrackTags& getTags() const noexcept { return tags; }
    TrackTags::Language tagLanguage = TrackTags::Language::english;

    int getFormat() const noexcept { return format; }
    bool isMultiTrack() const noexcept { return multiTrack; }
    const juce::String& getDestination() const noexcept { return destination; }
    int getSampleRate() const noexcept { return sampleRate; }
    int getBitDepth() const noexcept { return bitDepth; }

    /**
        Gets the private engine ready for an export: loads the tune, applies the tuning settings in
        the player's order, restarts the fade. The thread must not be running.
    */
    VgmFile::LoadStatus prepare(const juce::File& tune, const TuningOptions& tuning);
    /** The same for a log that is already read (a pack's track); the outputs are named after it. */
    VgmFile::LoadStatus prepare(std::unique_ptr<VgmFile> log, const TuningOptions& tuning);

    /**
        prepare() and the export on the render thread, so that the caller's thread never reads or
        compiles the log: a tune that does not load ends the run with "exportFailed:" + the reason.
        Does nothing while an export runs.
    */
    void startExport(const juce::File& tune, const TuningOptions& tuning);

    /** Applies tuning settings to an engine in the player's order (clocks truncated to whole Hz). */
    static void applyTuning(PlaybackEngine& target, const TuningOptions& tuning);

    /** The tuning settings of an engine, as prepare() applies them (e.g. read from playback). */
    static TuningOptions readTuning(const PlaybackEngine& source);

    PlaybackEngine& getEngine() noexcept { return engine; }

    /** The files an export with the current settings writes, in plane order. */
    juce::Array<juce::File> getOutputFiles() const;

    static juce::Array<juce::File> getOutputFiles(const juce::String& destination, const juce::File& tune, int format,
                                                  bool multiTrack);

    /** The channel of each multi-track file, in plane order, as the stems' titles name it ("FM 1"). */
    static juce::StringArray getStemNames();

    /** The loudness of each file of the last finished export (set before "exportDone" is sent). */
    const std::vector<Loudness>& getLoudness() const noexcept { return loudness; }

    /** The "loudness:" message for these measurements, and back. */
    static juce::String loudnessMessage(const std::vector<Loudness>& measured);
    static std::vector<Loudness> parseLoudnessMessage(const juce::String& message);

    /**
        Also called with every message, on the render thread, before it is broadcast: for callers
        without a message loop (the command-line renderer, tests). Set it before the thread starts.
    */
    std::function<void(const juce::String&)> onMessage;

    /** Minimum time between two progress messages (the first and last always go out). */
    double progressIntervalMs = ExportRun::defaultProgressIntervalMs;

    /** Tag every file and measure its loudness (off only to measure what they cost). */
    bool tagAndMeasure = true;

    /** Threads an export uses: 2 runs the chips on a worker thread while the render thread filters,
        resamples and writes (the files are the same). Two where the machine has two cores or more. */
    int threads = defaultThreads();
    /** With two threads, the channel planes (of ten) whose output stage runs on the chip thread. */
    int multiTrackPlanesOnWorker = 4;
    static int defaultThreads();

private:
    class EngineSource;

    void send(const juce::String& message);
    /** One pass of run() over freshly opened outputs; false when it was cancelled because a stem's
        sides broke their plan (its files discarded, no end message sent). */
    bool runAttempt();

    PlaybackEngine engine;
    juce::File tuneToLoad; // set by startExport, loaded at the start of run()
    TuningOptions tuningToApply;
    juce::String destination;
    int format = 0;
    bool multiTrack = false;
    int sampleRate = 48000;
    int bitDepth = 16;
    TrackTags tags;
    std::vector<Loudness> loudness;

    JUCE_DECLARE_NON_COPYABLE(Renderer)
};
