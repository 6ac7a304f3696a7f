#include "export/Renderer.h"

#include "base/DebugLog.h"

#include <cmath>
#include <utility>

namespace
{
// Planes of the multi-track export, in file order: YM2612 channels 1-6, then SN76489 channels 1-4.
constexpr int NUM_YM_PLANES = 6;
constexpr int NUM_SN_PLANES = 4;
} // namespace

/** The private engine as the batch source of the export loop: the chips, then the output stage. */
class Renderer::EngineSource : public ExportRun::Source
{
public:
    EngineSource(PlaybackEngine& e, bool channels, bool pipelined, int workerPlanes)
        : engine(e), multiTrack(channels), psgInOutputHalf(pipelined), planesOnWorker(pipelined ? workerPlanes : 0)
    {
    }

    uint64_t countBatches() override { return engine.countExportBatches(); }
    bool isFinished() const override { return engine.exportFinished; }
    void prepareSlots(int slots, int numFrames) override
    {
        batches.resize(size_t(slots));
        for (auto& batch : batches)
            engine.prepareOfflineBatch(batch, numFrames, multiTrack, psgInOutputHalf);
    }
    bool renderFirstHalf(int slot) override
    {
        engine.renderOfflineChips(batches[size_t(slot)], planesOnWorker);
        return engine.exportFinished;
    }
    void renderSecondHalf(int slot, float* left, float* right) override
    {
        engine.renderOfflineOutput(batches[size_t(slot)], left, right);
    }

private:
    PlaybackEngine& engine;
    bool multiTrack;
    bool psgInOutputHalf;
    int planesOnWorker;
    std::vector<PlaybackEngine::OfflineBatch> batches;
};

int Renderer::defaultThreads()
{
    return juce::SystemStats::getNumCpus() >= 2 ? 2 : 1;
}

Renderer::Renderer() : juce::Thread("renderThread") {}

Renderer::~Renderer()
{
    stopThread(-1);
}

void Renderer::setSampleRate(int hz)
{
    sampleRate = hz;
    KELVANE_DEBUG_LOG("r.sampleRate" << hz);
}

void Renderer::setBitDepth(int bits)
{
    bitDepth = bits;
    KELVANE_DEBUG_LOG("r.bitDepth" << bits);
}

juce::Array<juce::File> Renderer::getOutputFiles(const juce::String& destination, const juce::File& tune, int format,
                                                 bool multiTrack)
{
    const auto base = destination + juce::File::getSeparatorString() + tune.getFileNameWithoutExtension();
    const juce::String extension = ExportOutputs::getExtension(format);
    if (!multiTrack)
        return {juce::File(base + extension)};

    juce::Array<juce::File> files;
    for (int n = 1; n <= NUM_YM_PLANES; ++n)
        files.add(juce::File(base + " - YM" + juce::String(n) + extension));
    for (int k = 1; k <= NUM_SN_PLANES; ++k)
        files.add(juce::File(base + " - SN" + juce::String(k) + extension));
    return files;
}

juce::StringArray Renderer::getStemNames()
{
    juce::StringArray names;
    for (int n = 1; n <= NUM_YM_PLANES; ++n)
        names.add("FM " + juce::String(n));
    for (int k = 1; k <= NUM_SN_PLANES; ++k)
        names.add("PSG " + juce::String(k));
    return names;
}

juce::String Renderer::loudnessMessage(const std::vector<Loudness>& measured)
{
    juce::StringArray parts;
    for (const auto& one : measured)
        parts.add(one.toText());
    return "loudness:" + parts.joinIntoString(";");
}

std::vector<Loudness> Renderer::parseLoudnessMessage(const juce::String& message)
{
    std::vector<Loudness> measured;
    for (const auto& part : juce::StringArray::fromTokens(message.fromFirstOccurrenceOf(":", false, false), ";", ""))
        measured.push_back(Loudness::fromText(part));
    return measured;
}

juce::Array<juce::File> Renderer::getOutputFiles() const
{
    return getOutputFiles(destination, engine.getFile(), format, multiTrack);
}

VgmFile::LoadStatus Renderer::prepare(const juce::File& tune, const TuningOptions& tuning)
{
    auto loaded = VgmFile::load(tune);
    if (!loaded.ok())
        return loaded.status;
    return prepare(std::move(loaded.file), tuning);
}

VgmFile::LoadStatus Renderer::prepare(std::unique_ptr<VgmFile> log, const TuningOptions& tuning)
{
    const auto status = engine.loadTune(std::move(log));
    if (status != VgmFile::LoadStatus::loaded)
        return status;

    applyTuning(engine, tuning);
    if (const auto* player = engine.getPlayer(); player != nullptr && player->file != nullptr)
        tags = TrackTags::fromInfo(player->file->getInfo(), tagLanguage, player->file->getFile());
    engine.fadeGain = 1.0;
    engine.fading = false;
    engine.exportFinished = false;
    return status;
}

void Renderer::startExport(const juce::File& tune, const TuningOptions& tuning)
{
    if (isThreadRunning())
        return;
    tuneToLoad = tune;
    tuningToApply = tuning;
    startThread();
}

void Renderer::applyTuning(PlaybackEngine& target, const TuningOptions& tuning)
{
    tuning.applyTo(target);
}

TuningOptions Renderer::readTuning(const PlaybackEngine& source)
{
    return TuningOptions::readFrom(source);
}

void Renderer::send(const juce::String& message)
{
    if (onMessage)
        onMessage(message);
    sendActionMessage(message);
}

void Renderer::run()
{
    if (tuneToLoad != juce::File())
    {
        const auto tune = std::exchange(tuneToLoad, juce::File());
        if (const auto status = prepare(tune, tuningToApply); status != VgmFile::LoadStatus::loaded)
        {
            send("exportFailed:" + VgmFile::describe(status));
            return;
        }
    }
    if (!engine.hasTune())
    {
        send("exportFailed:no tune loaded");
        return;
    }

    // A stem plan that a block contradicts (never expected: see PlaybackEngine::setStemPlansEnabled)
    // cancels the attempt; the export starts again with a converter for every side.
    for (const bool plansEnabled : {true, false})
    {
        engine.setStemPlansEnabled(plansEnabled);
        if (runAttempt())
            return;
        KELVANE_DEBUG_LOG("stemPlanMismatches:" << engine.getStemSideMismatches());
    }
}

bool Renderer::runAttempt()
{
    ExportOutputs outputs;
    outputs.measureLoudness = tagAndMeasure;
    outputs.measureTruePeak = !multiTrack;
    // An export with one thread is one of a batch that keeps every core busy: a meter thread would
    // only add hand-overs. With a core to spare the meters run beside the export.
    outputs.meterOnOwnThread = threads >= 2;
    if (auto reason = outputs.open(getOutputFiles(), format, double(sampleRate), 2, bitDepth); reason.isNotEmpty())
    {
        send("exportFailed:" + reason);
        return true;
    }
    const auto stems = getStemNames();
    for (int index = 0; index < outputs.getNumOutputs() && tagAndMeasure; ++index)
        outputs.setTags(index, multiTrack ? tags.forStem(stems[index]) : tags);
    loudness.clear();

    // Every export starts from the top with a cleared output pipeline, whatever ran before.
    engine.setDeviceRate(uint32_t(sampleRate));
    engine.restartForExport();
    engine.setPlaying(true);

    const auto planBroken = [this] { return engine.getStemSideMismatches() > 0 && !threadShouldExit(); };
    // Pipelined, the two threads should carry about the same work: in stereo the SN76489 moves to
    // the output thread; in multi-track the chip thread also takes some channels' output stages.
    EngineSource source(engine, multiTrack, threads >= 2, multiTrackPlanesOnWorker);
    ExportRun::run(
        source, outputs, [this, &planBroken] { return threadShouldExit() || planBroken(); },
        [this, &outputs, &planBroken](const juce::String& m)
        {
            if (m == "exportCanceled" && planBroken())
                return; // not the user's cancel: the export starts again
            // The files are in place when the loop says done: their measurements go out first.
            if (m == "exportDone")
            {
                loudness = outputs.getLoudness();
                send(loudnessMessage(loudness));
            }
            send(m);
        },
        progressIntervalMs, threads);
    return !planBroken();
}
