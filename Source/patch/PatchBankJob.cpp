#include "patch/PatchBankJob.h"

#include "engine/VgmPlayer.h"

#include <new>

PatchBankJob::PatchBankJob(const juce::File& tuneFile, const juce::File& destinationFolder)
    : juce::Thread("patchBankThread"), tune(tuneFile), destination(destinationFolder)
{
}

PatchBankJob::~PatchBankJob()
{
    stopThread(-1);
}

juce::File PatchBankJob::bankFolderFor(const juce::File& tuneFile, const juce::File& destinationFolder)
{
    return destinationFolder.getChildFile(tuneFile.getFileNameWithoutExtension() + " - bank");
}

juce::String PatchBankJob::bankNameFor(const juce::File& tuneFile, const juce::String& game)
{
    const auto trimmed = game.trim();
    return juce::File::createLegalFileName(trimmed.isNotEmpty() ? trimmed : tuneFile.getFileNameWithoutExtension());
}

void PatchBankJob::run()
{
    const auto finish = [this](bool succeeded, const juce::String& message)
    {
        progress = 1.0;
        if (onFinished)
            onFinished(succeeded, message);
    };

    auto loaded = VgmFile::load(tune);
    if (!loaded.ok())
        return finish(false, "Patch bank failed: " + loaded.reason() + ".");
    const auto game = loaded.file->getInfo().game;
    std::unique_ptr<VgmPlayer> player;
    try
    {
        player = std::make_unique<VgmPlayer>(std::move(loaded.file));
    }
    catch (const std::bad_alloc&)
    {
        return finish(false, "Patch bank failed: too large to load.");
    }

    PatchBank bank;
    const auto outcome = bank.addTune(
        *player, tune.getFileName(), [this] { return threadShouldExit(); },
        [this](double fraction) { progress = fraction * 0.9; });
    if (outcome == PatchBank::Outcome::cancelled)
        return finish(false, "Patch bank cancelled.");

    const auto folder = bankFolderFor(tune, destination);
    if (auto reason = bank.writeTo(folder, bankNameFor(tune, game)); reason.isNotEmpty())
        return finish(false, "Patch bank failed: " + reason + ".");
    const auto count = int(bank.getVoices().size());
    if (outcome == PatchBank::Outcome::limitReached)
        return finish(false, "Patch bank stopped at " + juce::String(count) + " voices (the limit).");
    if (count == 0)
        return finish(true, "No FM voice in this tune: the bank is empty.");
    return finish(true, "Patch bank: " + juce::String(count) + (count == 1 ? " voice" : " voices") + " written.");
}
