// kelvane-render: renders VGM/VGZ logs to audio files with the player's own export code.

#include "base/DebugLog.h"
#include "cli/BatchRecord.h"
#include "cli/CommandLine.h"
#include "cli/InfoJson.h"
#include "cli/ToolJobs.h"
#include "engine/PlaybackEngine.h"
#include "export/AlbumGain.h"
#include "export/Manifest.h"
#include "pack/Pack.h"
#include "patch/PatchBankJob.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace
{
// The tool's own messages go to standard error. The core's developer diagnostics are dropped
// through the core's debug sink, so standard error still shows sanitizer reports and fatal errors.
FILE* const messages = stderr;

void hideDiagnostics()
{
    setDebugSink(nullptr);
}

void printError(const juce::String& subject, const juce::String& reason)
{
    std::fprintf(messages, "kelvane-render: error: %s: %s\n", subject.toRawUTF8(), reason.toRawUTF8());
}

/**
    Every tune of the run in order: each log, and each track of each pack. A pack that cannot be
    read or holds no tune is reported and counted in `failures`.
*/
std::vector<ToolInput> expandInputs(const RenderSettings& settings, int& failures)
{
    std::vector<ToolInput> inputs;
    for (const auto& given : settings.files)
    {
        juce::String error;
        auto expanded = ToolInput::expand(given, settings, error);
        if (error.isNotEmpty())
        {
            printError(given.getFullPathName(), error);
            ++failures;
        }
        for (auto& input : expanded)
            inputs.push_back(std::move(input));
    }
    return inputs;
}

/** The exported files of `input` on record in the manifest, with their loudness (--info). */
juce::var recordedOutputs(const std::map<juce::String, Manifest::Entry>& entries, const juce::String& input)
{
    juce::Array<juce::var> outputs;
    for (const auto& [path, entry] : entries)
    {
        if (entry.input != input)
            continue;
        auto* object = new juce::DynamicObject();
        object->setProperty("output", path);
        object->setProperty("exists", juce::File(path).existsAsFile());
        const auto& loudness = entry.loudness;
        object->setProperty("integratedLufs",
                            loudness.hasIntegrated ? juce::var(loudness.integratedLufs) : juce::var());
        object->setProperty("rangeLu", loudness.rangeLu);
        object->setProperty(loudness.peakIsTrue ? "truePeakDb" : "samplePeakDb",
                            loudness.peak > 0.0 ? juce::var(loudness.peakDb()) : juce::var());
        if (entry.hasAlbumGain && entry.album.hasIntegrated)
            object->setProperty("albumGainDb", entry.album.replayGainDb());
        outputs.add(juce::var(object));
    }
    return outputs;
}

int printInfo(const RenderSettings& settings)
{
    int damaged = 0;
    const auto recorded = settings.manifest != juce::File() ? Manifest::read(settings.manifest, damaged)
                                                            : std::map<juce::String, Manifest::Entry>();
    int failures = 0;
    for (const auto& input : expandInputs(settings, failures))
    {
        auto loaded = input.load();
        if (!loaded.ok())
        {
            printError(input.describe(), loaded.reason());
            ++failures;
            continue;
        }
        if (!loaded.file->hasVgmIdentifier())
        {
            printError(input.describe(), "not a VGM file (no \"Vgm \" identifier)");
            ++failures;
            continue;
        }
        const VgmInfo info = loaded.file->getInfo();
        // A pack track is shown under its own name, not the name its outputs would get.
        const auto shownFile = input.isPackTrack() ? input.pack->getTrack(input.track).file : input.file;
        PlaybackEngine engine;
        if (const auto status = engine.loadTune(std::move(loaded.file)); status != VgmFile::LoadStatus::loaded)
        {
            printError(input.describe(), VgmFile::describe(status));
            ++failures;
            continue;
        }
        const auto& player = *engine.getPlayer();
        InfoJson::Compiled compiled;
        compiled.eventCount = player.eventCount;
        compiled.totalLength = player.totalLength;
        compiled.loopedLength = player.loopedLength;
        compiled.unloopedLength = player.unloopedLength;
        compiled.loopEventIndex = player.looping ? int64_t(player.loopEventIndex) : -1;
        std::optional<InfoJson::PackPlace> place;
        if (input.isPackTrack())
            place = InfoJson::PackPlace{input.pack->getSource().getFullPathName(), input.getTrackNumber(),
                                        input.getTrackTotal(), input.pack->getTrack(input.track).name};
        const auto outputs =
            settings.manifest != juce::File() ? recordedOutputs(recorded, input.describe()) : juce::var();
        std::optional<InfoJson::AsRecorded> asRecorded;
        if (settings.tuning.asRecorded)
        {
            settings.tuning.applyTo(engine);
            engine.exportLoops = settings.loops;
            asRecorded = InfoJson::AsRecorded{engine.getRecordedTiming(), engine.getLoopPasses()};
        }
        std::printf("%s\n", InfoJson::toJson(shownFile, info, compiled, place, outputs, asRecorded).toRawUTF8());
    }
    return failures == 0 ? 0 : 1;
}

// ---- Rendering several files at once ----------------------------------------------------------------

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
}

void installInterruptHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

/** The terminal's progress bar: one line on standard error, redrawn in place. */
class ProgressLine
{
public:
    explicit ProgressLine(bool shown) : visible(shown) {}

    void draw(double fraction, int done, int total)
    {
        if (!visible)
            return;
        constexpr int width = 40;
        const int filled = juce::jlimit(0, width, int(fraction * width));
        std::fprintf(messages, "\r[%s%s] %3d%%  %d/%d files", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), '.').c_str(), int(fraction * 100.0), done, total);
        drawn = true;
    }

    /** Removes the bar so that a message can take the line. */
    void clear()
    {
        if (drawn)
            std::fprintf(messages, "\r\033[K");
        drawn = false;
    }

private:
    bool visible;
    bool drawn = false;
};

/** Two inputs that would write the same file: a usage error naming both (empty when there is none). */
juce::String findOutputClash(const std::vector<ToolInput>& inputs, const RenderSettings& settings)
{
    std::map<juce::String, juce::String> writers; // output path → input that writes it
    for (const auto& input : inputs)
    {
        for (const auto& output : ToolJob::plannedOutputs(input, settings))
        {
            const auto [entry, added] = writers.emplace(output.getFullPathName(), input.describe());
            if (!added) // also the same input given twice: two renders would race for one file
                return entry->second + " and " + input.describe() + ": both write " + output.getFullPathName();
        }
    }
    return {};
}

/** A failure that is not about one input: the disk is full or the folder cannot be written. The
    batch stops there instead of failing every file that follows. */
bool stopsTheBatch(const juce::String& reason)
{
    return reason.startsWith("cannot write") || reason.startsWith("cannot create") ||
           reason.startsWith("cannot replace") || reason.containsIgnoreCase("disk full");
}

void printDone(const ToolJob& job)
{
    const auto& outputs = job.getOutputs();
    const auto& loudness = job.getLoudness();
    juce::String line = "kelvane-render: " + job.input.describe() + " -> ";
    if (!outputs.isEmpty())
        line << outputs[0].getFullPathName();
    if (outputs.size() > 1)
        line << " and " << (outputs.size() - 1) << " more";
    if (!loudness.empty() && loudness[0].measured)
        line << " (" << loudness[0].describe() << ")";
    std::fprintf(messages, "%s\n", line.toRawUTF8());
}

/** Writes the album gain into every file of the album, once all of them are done. */
int albumPass(const juce::Array<juce::File>& files, bool truePeaks, BatchRecord& record, bool quiet)
{
    juce::String error;
    const auto album = AlbumGain::measure(files, truePeaks, error);
    if (error.isNotEmpty())
    {
        printError("album", error);
        return 1;
    }
    if (!quiet)
        std::fprintf(messages, "kelvane-render: album of %d files: %s%s\n", files.size(), album.describe().toRawUTF8(),
                     album.hasIntegrated ? (", gain " + juce::String(album.replayGainDb(), 2) + " dB").toRawUTF8()
                                         : "");
    for (const auto& file : files)
    {
        bool changed = false;
        if (auto reason = AlbumGain::apply(file, album, changed); reason.isNotEmpty())
        {
            printError(file.getFullPathName(), reason);
            return 1;
        }
        if (changed)
            if (auto reason = record.recordAlbum(file, album); reason.isNotEmpty())
            {
                printError("manifest", reason);
                return 1;
            }
    }
    return 0;
}

int renderAll(const std::vector<ToolInput>& inputs, const RenderSettings& settings, int failures)
{
    installInterruptHandlers();
    const int total = int(inputs.size());
    const bool terminal = ::isatty(::fileno(messages)) != 0;
    ProgressLine bar(terminal && !settings.quiet);

    BatchRecord record(settings);
    if (auto reason = record.open(); reason.isNotEmpty())
    {
        std::fprintf(messages, "kelvane-render: error: %s\n", reason.toRawUTF8());
        return 1;
    }
    if (record.getDamagedLines() > 0 && !settings.quiet)
        std::fprintf(messages, "kelvane-render: %d damaged lines in the manifest were ignored\n",
                     record.getDamagedLines());

    std::vector<std::unique_ptr<ToolJob>> running;
    int next = 0, done = 0, skipped = 0, merged = 0;
    bool stopping = false;
    juce::String stopReason;
    // The files of each input in order, whether rendered now or skipped as complete, for the albums.
    std::vector<juce::Array<juce::File>> filesOf(static_cast<size_t>(total));

    const auto stop = [&](const juce::String& reason)
    {
        if (!stopping)
            for (auto& job : running)
                job->cancel();
        stopping = true;
        if (stopReason.isEmpty())
            stopReason = reason;
    };

    for (;;)
    {
        if (interrupted != 0 && !stopping)
            stop({});

        while (!stopping && int(running.size()) < settings.jobs && next < total)
        {
            const int index = next++;
            auto job = ToolJob::create(inputs[size_t(index)], settings);
            job->runIndex = index;
            // The track's place: given by --track, the order of an --album run, else the pack order.
            job->trackNumber = settings.trackNumber > 0 ? settings.trackNumber
                               : settings.album         ? index + 1
                                                        : job->input.getTrackNumber();
            job->trackTotal = settings.trackNumber > 0 ? settings.trackTotal
                              : settings.album         ? total
                                                       : job->input.getTrackTotal();
            const auto planned = ToolJob::plannedOutputs(job->input, settings);
            juce::String adoptError;
            merged += record.adopt(job->input, planned, job->trackNumber, job->trackTotal, adoptError);
            if (adoptError.isNotEmpty())
            {
                printError("manifest", adoptError);
                ++failures;
                stop(adoptError);
                continue;
            }
            if (settings.skipExisting && record.isComplete(job->input, planned, job->trackNumber, job->trackTotal))
            {
                filesOf[size_t(index)] = planned;
                ++skipped;
                ++done;
                if (!settings.quiet)
                {
                    bar.clear();
                    std::fprintf(messages, "kelvane-render: %s: complete in the manifest, skipped\n",
                                 job->input.describe().toRawUTF8());
                }
                continue;
            }
            if (auto reason = job->prepare(); reason.isNotEmpty())
            {
                bar.clear();
                printError(job->input.describe(), reason);
                ++failures;
                ++done;
                continue;
            }
            job->start();
            running.push_back(std::move(job));
        }

        for (auto it = running.begin(); it != running.end();)
        {
            auto& job = **it;
            if (job.isRunning())
            {
                ++it;
                continue;
            }
            bar.clear();
            if (job.getError().isNotEmpty())
            {
                printError(job.input.describe(), job.getError());
                ++failures;
                if (stopsTheBatch(job.getError()))
                    stop(job.getError());
            }
            else if (!job.wasCancelled())
            {
                if (auto reason = record.record(job); reason.isNotEmpty())
                {
                    printError("manifest", reason);
                    ++failures;
                    stop(reason);
                }
                filesOf[size_t(job.runIndex)] = job.getOutputs();
                if (!settings.quiet)
                    printDone(job);
            }
            ++done;
            it = running.erase(it);
        }

        if (running.empty() && (stopping || next >= total))
            break;

        double sum = done;
        for (auto& job : running)
            sum += job->getProgress();
        bar.draw(sum / juce::jmax(1, total), done, total);
        juce::Thread::sleep(40);
    }
    bar.clear();

    if (stopping && stopReason.isEmpty())
    {
        std::fprintf(messages, "kelvane-render: interrupted; no partial file was left\n");
        return 130;
    }
    if (stopping)
    {
        std::fprintf(messages,
                     "kelvane-render: error: batch stopped: %s\nkelvane-render: %d of %d inputs not done; every "
                     "file in place is complete%s\n",
                     stopReason.toRawUTF8(), total - done + failures, total,
                     record.isEnabled() ? " and the manifest lists exactly those" : "");
        return 1;
    }
    if (settings.mergeManifest != juce::File() && !settings.quiet)
        std::fprintf(messages, "kelvane-render: %d files taken in from %s\n", merged,
                     settings.mergeManifest.getFullPathName().toRawUTF8());
    if (skipped > 0 && !settings.quiet)
        std::fprintf(messages, "kelvane-render: %d of %d inputs were complete and skipped\n", skipped, total);

    // The albums: the whole run with --album, else each pack. One missing track would give the
    // others a wrong album gain, so a failure leaves the album tags out.
    std::map<juce::String, juce::Array<juce::File>> albums; // by pack (or "" for the whole run)
    for (int index = 0; index < total; ++index)
    {
        const auto& input = inputs[size_t(index)];
        if (settings.album || input.isPackTrack())
            albums[settings.album ? juce::String() : input.pack->getSource().getFullPathName()].addArray(
                filesOf[size_t(index)]);
    }
    if (!albums.empty() && failures > 0)
    {
        std::fprintf(messages, "kelvane-render: album gain not written: %d tracks failed\n", failures);
        return 1;
    }
    for (const auto& [pack, files] : albums)
        if (albumPass(files, !settings.multiTrack, record, settings.quiet) != 0)
            return 1;
    return failures == 0 ? 0 : 1;
}
/**
    --stage-tracks: each tune as a log of its own in DIR/N/ (N its place in the run), named as its
    outputs will be named ("03 - Boss.vgz" for a pack's third track), so that kelvane-render run on
    it elsewhere with the printed output folder and track option writes the files a run here over
    the inputs would write: a link to (or copy of) the log, or a zip track's entry written out.
*/
int stageTracks(const RenderSettings& settings)
{
    int failures = 0;
    const auto inputs = expandInputs(settings, failures);
    if (failures > 0)
        return 1;
    if (const auto clash = findOutputClash(inputs, settings); clash.isNotEmpty())
    {
        std::fprintf(messages, "kelvane-render: error: %s\n", clash.toRawUTF8());
        return 2;
    }
    const int total = int(inputs.size());
    for (int index = 0; index < total; ++index)
    {
        const auto& input = inputs[size_t(index)];
        const auto folder = settings.stageFolder.getChildFile(juce::String(index + 1));
        const auto staged = folder.getChildFile(input.file.getFileName());
        if (const auto made = folder.createDirectory(); made.failed())
        {
            printError(folder.getFullPathName(), made.getErrorMessage());
            return 1;
        }
        const auto& track = input.isPackTrack() ? input.pack->getTrack(input.track) : PackTrack{};
        bool written = false;
        if (input.isPackTrack() && track.zipEntry >= 0)
        {
            std::vector<uint8_t> bytes;
            written = input.pack->readZipEntry(input.track, bytes) == VgmFile::LoadStatus::loaded &&
                      staged.replaceWithData(bytes.data(), bytes.size());
        }
        else
        {
            const auto source = input.isPackTrack() ? track.file : input.file;
            written = ::link(source.getFullPathName().toRawUTF8(), staged.getFullPathName().toRawUTF8()) == 0 ||
                      source.copyFileTo(staged);
        }
        if (!written)
        {
            printError(input.describe(), "cannot put it in " + folder.getFullPathName());
            return 1;
        }
        // The track's place as renderAll gives it: the order of an --album run, else the pack order.
        const int number = settings.album ? index + 1 : input.getTrackNumber();
        const int of = settings.album ? total : input.getTrackTotal();
        const juce::String fields[] = {
            staged.getFullPathName(), input.isPackTrack() ? input.folder.getFileName() : juce::String("."),
            number > 0 ? "--track=" + juce::String(number) + "/" + juce::String(of) : juce::String()};
        for (const auto& field : fields)
            std::fwrite(field.toRawUTF8(), 1, field.getNumBytesAsUTF8() + 1, stdout); // with its NUL
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

/**
    --patch-bank: one bank per argument, a pack's bank across all its tracks. Banks are register
    state only (no audio is rendered), so they are made one after another on this thread.
*/
int writeBanks(const RenderSettings& settings)
{
    installInterruptHandlers();
    ProgressLine bar(::isatty(::fileno(messages)) != 0 && !settings.quiet);
    int failures = 0;

    struct Bank
    {
        juce::String subject;
        PatchBankJob::Source source;
        juce::File destination;
    };
    std::vector<Bank> banks;
    std::map<juce::String, juce::String> folders; // bank folder → the argument that writes it
    for (const auto& given : settings.files)
    {
        Bank bank{given.getFullPathName(), {}, settings.destinationFor(given)};
        if (Pack::isPack(given))
        {
            auto read = Pack::read(given);
            if (!read.ok() || read.pack->isEmpty())
            {
                printError(bank.subject, read.ok() ? "no tunes in this pack" : read.error);
                ++failures;
                continue;
            }
            bank.source = PatchBankJob::packSource(read.pack);
        }
        else
        {
            bank.source = PatchBankJob::tuneSource(given);
        }
        const auto folder = PatchBankJob::bankFolderFor(bank.source, bank.destination).getFullPathName();
        if (const auto [entry, added] = folders.emplace(folder, bank.subject); !added)
        {
            std::fprintf(messages, "kelvane-render: error: %s and %s: both write %s\n", entry->second.toRawUTF8(),
                         bank.subject.toRawUTF8(), folder.toRawUTF8());
            return 2;
        }
        banks.push_back(std::move(bank));
    }

    const int total = int(banks.size());
    for (int index = 0; index < total && interrupted == 0; ++index)
    {
        const auto& bank = banks[size_t(index)];
        const auto result = PatchBankJob::make(
            bank.source, bank.destination, [] { return interrupted != 0; },
            [&bar, index, total](double fraction) { bar.draw((index + fraction) / total, index, total); });
        bar.clear();
        using Outcome = PatchBankJob::Result::Outcome;
        if (result.outcome == Outcome::cancelled)
            break;
        for (const auto& skipped : result.skipped)
        {
            printError(bank.subject, skipped);
            ++failures;
        }
        if (!result.ok())
        {
            // A bank stopped at the limit is written (marked incomplete) but is no success.
            printError(bank.subject, result.message);
            ++failures;
            continue;
        }
        if (!settings.quiet || result.outcome == Outcome::empty)
            std::fprintf(messages, "kelvane-render: %s -> %s: %s\n", bank.subject.toRawUTF8(),
                         result.folder.getFullPathName().toRawUTF8(), result.message.toRawUTF8());
    }
    if (interrupted != 0)
    {
        std::fprintf(messages, "kelvane-render: interrupted; no partial file was left\n");
        return 130;
    }
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    hideDiagnostics();
    juce::StringArray arguments;
    for (int a = 1; a < argc; ++a)
        arguments.add(juce::CharPointer_UTF8(argv[a]));

    auto parsed =
        CommandLine::parse(arguments, juce::File::getCurrentWorkingDirectory(), juce::SystemStats::getNumCpus());
    if (!parsed.ok())
    {
        std::fprintf(messages, "kelvane-render: error: %s\nTry 'kelvane-render --help'.\n", parsed.error.toRawUTF8());
        return 2;
    }

    const auto& settings = parsed.settings;
    switch (settings.mode)
    {
    case RenderSettings::Mode::help:
        std::printf("%s", CommandLine::getHelpText().toRawUTF8());
        return 0;
    case RenderSettings::Mode::version:
        std::printf("%s\n", CommandLine::getVersionText().toRawUTF8());
        return 0;
    case RenderSettings::Mode::info:
        return printInfo(settings);
    case RenderSettings::Mode::patchBank:
        return writeBanks(settings);
    case RenderSettings::Mode::stageTracks:
        return stageTracks(settings);
    default:
        break;
    }

    // Every target is known before anything starts: two inputs must not overwrite each other's files.
    int failures = 0;
    const auto inputs = expandInputs(settings, failures);
    parsed.settings.exportsInRun = int(inputs.size());
    if (const auto clash = findOutputClash(inputs, settings); clash.isNotEmpty())
    {
        std::fprintf(messages, "kelvane-render: error: %s\n", clash.toRawUTF8());
        return 2;
    }
    if (settings.trackNumber > 0 && !inputs.empty() && inputs[0].isPackTrack())
    {
        std::fprintf(messages, "kelvane-render: error: --track: a pack numbers its own tracks\n");
        return 2;
    }

    // The renderers are action broadcasters; nobody listens here, the jobs poll their state instead.
    juce::MessageManager::getInstance();
    const int status = renderAll(inputs, settings, failures);
    juce::MessageManager::deleteInstance();
    return status;
}
