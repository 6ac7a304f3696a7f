/*
 * Turns a source, either one tune file or every track of a pack, into a patch bank on disk. Each
 * tune is held as a name and a loader that runs only when make reaches it. make loads and compiles
 * each tune and feeds its player to a PatchBank. It then writes the bank into a folder named after
 * the source and returns an outcome with a message. run performs make on the job's own thread and
 * hands the result to onFinished there.
 */
#include "patch/PatchBankJob.h"

#include "engine/PreparedTune.h"
#include "engine/VgmPlayer.h"
#include "pack/Pack.h"

PatchBankJob::Source PatchBankJob::tuneSource(const juce::File& tune)
{
    Source source;
    source.name = tune.getFileNameWithoutExtension();
    source.tunes.push_back({tune.getFileName(), [tune] { return VgmFile::load(tune); }});
    return source;
}

PatchBankJob::Source PatchBankJob::packSource(std::shared_ptr<const Pack> pack)
{
    Source source;
    // A null pack yields a source with no name and no tunes, which make reports as failed with
    // nothing written.
    if (pack == nullptr)
        return source;
    source.name = pack->getName();
    for (int index = 0; index < pack->size(); ++index)
        source.tunes.push_back({pack->getTrack(index).name, [pack, index] { return pack->loadTrack(index); }});
    return source;
}

juce::File PatchBankJob::bankFolderFor(const Source& source, const juce::File& destinationFolder)
{
    return destinationFolder.getChildFile(juce::File::createLegalFileName(source.name + " - bank"));
}

juce::String PatchBankJob::bankNameFor(const juce::StringArray& games, const juce::String& fallback)
{
    // The first non-blank game tag among the read tunes names the voices; without one, the
    // source's name does.
    for (const auto& game : games)
        if (game.trim().isNotEmpty())
            return juce::File::createLegalFileName(game.trim());
    return juce::File::createLegalFileName(fallback);
}

PatchBankJob::Result PatchBankJob::make(const Source& source, const juce::File& destinationFolder,
                                        const std::function<bool()>& shouldStop,
                                        const std::function<void(double)>& progress)
{
    Result result;
    result.folder = bankFolderFor(source, destinationFolder);
    const auto finish = [&result](Result::Outcome outcome, const juce::String& message)
    {
        result.outcome = outcome;
        result.message = message;
        return result;
    };

    PatchBank bank;
    juce::StringArray games;
    auto outcome = PatchBank::Outcome::done;
    // The tunes share 90% of the progress and the rest waits for the write: with 3 tunes the share
    // is 0.3, and tune 1 halfway through reports (1 + 0.5) * 0.3 = 0.45.
    const double share = 0.9 / double(juce::jmax<size_t>(1, source.tunes.size()));
    for (size_t i = 0; i < source.tunes.size() && outcome == PatchBank::Outcome::done; ++i)
    {
        if (shouldStop && shouldStop())
            return finish(Result::Outcome::cancelled, "Patch bank cancelled.");
        const auto& tune = source.tunes[i];
        auto loaded = tune.load();
        // A tune that fails to load or compile is listed as skipped and never becomes a track.
        if (!loaded.ok())
        {
            bank.addSkipped(tune.name, loaded.reason());
            continue;
        }
        // The game is collected before compiling, so a tune that later fails to compile can still
        // name the bank.
        games.add(loaded.file->getInfo().game);
        const auto prepared = PreparedTune::compile(std::move(loaded.file));
        if (!prepared->ok())
        {
            bank.addSkipped(tune.name, prepared->reason());
            continue;
        }
        outcome = bank.addTune(*prepared->getPlayer(), tune.name, shouldStop,
                               [&progress, share, i](double fraction)
                               {
                                   if (progress)
                                       progress((double(i) + fraction) * share);
                               });
    }
    if (outcome == PatchBank::Outcome::cancelled)
        return finish(Result::Outcome::cancelled, "Patch bank cancelled.");
    result.skipped = bank.getSkipped();
    result.tracks = bank.getTracks().size();
    result.voices = int(bank.getVoices().size());
    const auto skippedNote = result.skipped.isEmpty() ? juce::String()
                                                      : " " + juce::String(result.skipped.size()) +
                                                            (result.skipped.size() == 1 ? " track could not be read."
                                                                                        : " tracks could not be read.");
    if (result.tracks == 0)
        return finish(Result::Outcome::failed,
                      "Patch bank failed: no track could be read (" + result.skipped.joinIntoString("; ") + ").");

    // Even an empty bank reaches this write, so its folder and a bank.json with no voices are
    // made.
    if (auto reason = bank.writeTo(result.folder, bankNameFor(games, source.name)); reason.isNotEmpty())
        return finish(Result::Outcome::failed, "Patch bank failed: " + reason + ".");
    if (progress)
        progress(1.0);
    // The last track listed is the one addTune was playing when the limit stopped it.
    if (outcome == PatchBank::Outcome::limitReached)
        return finish(Result::Outcome::limitReached,
                      "Patch bank stopped at the limit of " + juce::String(int(PatchBank::maxVoices)) +
                          " distinct voices, in " + bank.getTracks()[bank.getTracks().size() - 1] +
                          "; those are written, marked incomplete." + skippedNote);
    if (result.voices == 0)
        return finish(Result::Outcome::empty,
                      juce::String(result.tracks == 1 ? "The tune never keys" : "No track keys") +
                          " an FM voice: the bank is empty." + skippedNote);
    const auto voices = juce::String(result.voices) + (result.voices == 1 ? " voice" : " voices");
    const auto tracks = juce::String(result.tracks) + (result.tracks == 1 ? " track" : " tracks");
    return finish(Result::Outcome::written, "Patch bank: " + voices +
                                                (source.tunes.size() == 1 ? " written." : " from " + tracks + ".") +
                                                skippedNote);
}

PatchBankJob::PatchBankJob(Source bankSource, const juce::File& destinationFolder)
    : juce::Thread("patchBankThread"), source(std::move(bankSource)), destination(destinationFolder)
{
}

PatchBankJob::~PatchBankJob()
{
    // A negative timeout waits for run to return however long it takes, so the thread never
    // outlives source and destination.
    stopThread(-1);
}

void PatchBankJob::run()
{
    // Cancellation follows threadShouldExit, and each progress fraction is stored in the progress
    // member.
    const auto result = make(
        source, destination, [this] { return threadShouldExit(); }, [this](double fraction) { progress = fraction; });
    // Set to 1 on every outcome, including cancel and failure, before onFinished runs.
    progress = 1.0;
    if (onFinished)
        onFinished(result);
}
