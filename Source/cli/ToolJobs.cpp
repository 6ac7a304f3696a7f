/*
 * Builds the job for one input of a kelvane-render run, lists the files it would write, and runs
 * it. create() picks an ExportJob for render mode and an EngineJob for every other mode. prepare()
 * loads and checks the log and the destination folder, then hands the log to the subclass's
 * load(). An ExportJob drives a Renderer whose text messages set progress, error, cancellation and
 * loudness. An EngineJob runs on its own thread and writes either the raw chip output or the
 * voices of six channels as patches.
 */
#include "cli/ToolJobs.h"

#include "export/ExportOutputs.h"
#include "patch/DmpFormat.h"
#include "patch/PatchExporter.h"
#include "patch/RepatchFormat.h"

#include <vector>

namespace
{
// Shared by plannedOutputs and writeRaw, so the planned name is the written one: "Song.vgm" in the
// folder gives "Song - raw.wav".
juce::File rawOutputFor(const juce::File& folder, const juce::File& input)
{
    return folder.getChildFile(input.getFileNameWithoutExtension() + " - raw.wav");
}
} // namespace

std::unique_ptr<ToolJob> ToolJob::create(const ToolInput& input, const RenderSettings& settings)
{
    if (settings.mode == RenderSettings::Mode::render)
        return std::make_unique<ExportJob>(input, settings);
    return std::make_unique<EngineJob>(input, settings);
}

juce::Array<juce::File> ToolJob::plannedOutputs(const ToolInput& input, const RenderSettings& settings)
{
    const auto& folder = input.folder;
    switch (settings.mode)
    {
    case RenderSettings::Mode::render:
    case RenderSettings::Mode::stageTracks: // what a render elsewhere writes
        return Renderer::getOutputFiles(folder.getFullPathName(), input.file, settings.format, settings.multiTrack);
    case RenderSettings::Mode::raw:
        return {rawOutputFor(folder, input.file)};
    case RenderSettings::Mode::patches:
    {
        juce::Array<juce::File> files;
        // Two files for each of the six channels, twelve in all, with .dmp before .repatch as
        // writePatches adds them to outputs.
        for (int channel = 0; channel < 6; ++channel)
        {
            const auto base = PatchExporter::getPatchBasePath(folder, input.file, channel);
            files.add(juce::File(base + ".dmp"));
            files.add(juce::File(base + ".repatch"));
        }
        return files;
    }
    // Any other mode plans no files.
    default:
        return {};
    }
}

juce::String ToolJob::prepare()
{
    // The loader tells missing, unreadable and wrongly named files apart; the engine does not.
    auto checked = input.load();
    // Each check returns at the first failure; an empty result means the job can start.
    if (!checked.ok())
        return checked.reason();
    if (!checked.file->hasVgmIdentifier())
        return "not a VGM file (no \"Vgm \" identifier)";

    destination = input.folder;
    // A pack's folder is made beside the pack (or in --out) by its first track.
    if (input.isPackTrack() && !destination.isDirectory() && destination.getParentDirectory().isDirectory() &&
        !destination.createDirectory())
        return "cannot create the folder " + destination.getFullPathName();
    // A pack folder is made only when its parent exists, so a missing --out folder is reported
    // here rather than created.
    if (!destination.isDirectory())
        return "destination folder " + destination.getFullPathName() + " does not exist";
    if (!destination.hasWriteAccess())
        return "destination folder " + destination.getFullPathName() + " is not writable";

    // The subclass load runs after the folder checks, because ExportJob::load hands `destination`
    // to the renderer.
    if (const auto status = load(std::move(checked.file)); status != VgmFile::LoadStatus::loaded)
        return VgmFile::describe(status);
    return {};
}

// ---- Export ---------------------------------------------------------------------------------------

VgmFile::LoadStatus ExportJob::load(std::unique_ptr<VgmFile> log)
{
    renderer.tagLanguage = settings.tagLanguage;
    const auto status = renderer.prepare(std::move(log), settings.tuning);
    // The tags are fetched after prepare and given the job's track number and total, which are 0
    // when none were set.
    auto tags = renderer.getTags();
    tags.trackNumber = trackNumber;
    tags.trackTotal = trackTotal;
    renderer.setTags(tags);
    auto& engine = renderer.getEngine();
    engine.exportLoops = settings.loops;
    engine.exportFadeSeconds = settings.fadeSeconds;

    renderer.setDestination(destination.getFullPathName());
    renderer.setFormat(settings.format);
    renderer.setMultiTrack(settings.multiTrack);
    renderer.setSampleRate(settings.sampleRate);
    renderer.setBitDepth(settings.bitDepth);
    renderer.threads = settings.threadsPerExport(juce::SystemStats::getNumCpus());
    // The renderer reports through text messages, which handle() turns into the job's state.
    renderer.onMessage = [this](const juce::String& message) { handle(message); };
    return status;
}

void ExportJob::start()
{
    // outputs holds the renderer's list from the start, before anything is written.
    outputs = renderer.getOutputFiles();
    if (!renderer.startThread())
        error = "cannot start a render thread (out of memory?)";
}

void ExportJob::handle(const juce::String& message)
{
    // "progress:0.25" gives 0.25 from the text after the last colon, while a failure keeps all the
    // text after the first colon, so a reason that contains colons stays whole.
    if (message.startsWith("progress:"))
        progress = message.fromLastOccurrenceOf(":", false, false).getDoubleValue();
    else if (message == "exportCanceled")
        cancelled = true;
    else if (message.startsWith("exportFailed:"))
        error = message.fromFirstOccurrenceOf(":", false, false);
    else if (message.startsWith("loudness:"))
        loudness = Renderer::parseLoudnessMessage(message);
    else if (message == "exportDone")
        progress = 1.0;
}

// ---- Raw chip output and patches ----------------------------------------------------------------------

EngineJob::EngineJob(const ToolInput& tune, const RenderSettings& runSettings)
    : ToolJob(tune, runSettings), juce::Thread("renderThread")
{
}

EngineJob::~EngineJob()
{
    // Waits with no timeout, so run() never outlives the engine it uses.
    stopThread(-1);
}

VgmFile::LoadStatus EngineJob::load(std::unique_ptr<VgmFile> log)
{
    const auto status = engine.loadTune(std::move(log));
    // Tuning is applied only to a loaded tune, while the loop count is set in every case.
    if (status == VgmFile::LoadStatus::loaded)
        Renderer::applyTuning(engine, settings.tuning);
    engine.exportLoops = settings.loops;
    return status;
}

void EngineJob::run()
{
    if (settings.mode == RenderSettings::Mode::raw)
        writeRaw();
    else
        writePatches();
}

void EngineJob::writeRaw()
{
    // Four channels at the chips' own rate: YM2612 left, right, SN76489 left, right; 32-bit float.
    const auto target = rawOutputFor(destination, input.file);
    const uint32_t rate = engine.getInternalRate();
    ExportOutputs file;
    file.measureLoudness = false; // four channels of chip output, no programme to measure
    if (auto reason = file.open({target}, ExportOutputs::wav, double(rate), 4, 32); reason.isNotEmpty())
    {
        error = reason;
        return;
    }

    const auto* player = engine.getPlayer();
    const bool looping = player->looping;
    // Expected length in chip samples, for the progress only.
    const uint32_t loops = engine.getLoopPasses();
    const double logSeconds = looping ? loops * player->loopedLength + player->unloopedLength : player->totalLength;
    // Chip samples expected, from the log's seconds scaled by the chip rate and 44100 ÷ the VGM
    // rate: with a VGM rate of 44100, 10 s at 53,267 Hz gives 532,670. The floor of 1 keeps the
    // division for progress finite.
    const double expected = juce::jmax(1.0, logSeconds * rate * 44100.0 / engine.getVgmRate());

    constexpr int blockSize = 4096;
    // One allocation holds four planes of 4096 floats, which channels[] points into.
    std::vector<float> planes(4 * blockSize);
    float* channels[4] = {planes.data(), planes.data() + blockSize, planes.data() + 2 * blockSize,
                          planes.data() + 3 * blockSize};
    float ymScope[6], snScope[4];
    double made = 0.0;
    bool ended = false;

    while (!ended)
    {
        int n = 0;
        for (; n < blockSize && !ended; ++n)
        {
            engine.step();
            engine.getYmChip().renderStereo(channels[0][n], channels[1][n], ymScope);
            engine.getSnChip().renderStereo(channels[2][n], channels[3][n], snScope);
            // The sample that ends the tune is still counted in n and written.
            ended = engine.isFinished() || (looping && engine.getLoopCount() >= loops);
        }
        if (!file.write(0, channels, n))
        {
            error = file.getError();
            return;
        }
        made += n;
        progress = made / expected;
        // Cancellation is checked once per block, so at most 4096 more samples are made after the
        // signal.
        if (threadShouldExit())
        {
            cancelled = true;
            return; // the open file is discarded
        }
    }

    // The target joins outputs only once the commit succeeds.
    if (auto reason = file.commit(); reason.isNotEmpty())
        error = reason;
    else
        outputs.add(target);
}

void EngineJob::writePatches()
{
    const double target = settings.patchesAtSeconds;
    const double length = engine.getTotalLength();
    // A target equal to the length is allowed and reads the voices at the end.
    if (target > length)
    {
        error =
            "--patches-at=" + juce::String(target) + " is past the end of the tune (" + juce::String(length, 3) + " s)";
        return;
    }

    // Play the log silently: the voices are register state, nothing needs to be rendered.
    while (engine.getPosition() < target && !engine.isFinished() && engine.getLoopCount() == 0)
    {
        engine.step();
        if (threadShouldExit())
        {
            cancelled = true;
            return;
        }
    }

    // The voices are read where the silent playback stopped: at the target, at the log's end or at
    // the first loop, whichever came first.
    for (int channel = 0; channel < 6; ++channel)
    {
        const auto voice = PatchExporter::readVoice(engine.getYmChip(), channel);
        const auto base = PatchExporter::getPatchBasePath(destination, input.file, channel);
        const auto repatch = RepatchFormat::toBytes(voice);
        const auto dmp = DmpFormat::toBytes(voice);
        const juce::File repatchFile(base + ".repatch"), dmpFile(base + ".dmp");
        if (!PatchExporter::writeFile(repatchFile, repatch.getData(), repatch.getSize()) ||
            !PatchExporter::writeFile(dmpFile, dmp.data(), dmp.size()))
        {
            // The message names the base path, not which of the two files failed.
            error = "cannot write " + base;
            return;
        }
        outputs.add(dmpFile);
        outputs.add(repatchFile);
    }
    // Set only after all twelve files are written.
    progress = 1.0;
}
