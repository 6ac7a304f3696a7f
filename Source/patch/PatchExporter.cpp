/*
 * Turns the voices of the six FM channels into patch files. writePatches checks getPatchBasePath,
 * takes one snapshot of all six voices, then writes a .repatch and a .dmp per channel under one
 * base path, registering each name with the AppController for removal at quit. The playback
 * engine's chip is read through a copy the engine makes.
 */
#include "patch/PatchExporter.h"

#include "base/DebugLog.h"
#include "chips/YM2612Chip.h"
#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "patch/DmpFormat.h"
#include "patch/PatchFolder.h"
#include "patch/RepatchFormat.h"

#include <memory>

JUCE_IMPLEMENT_SINGLETON(PatchExporter)

PatchExporter::~PatchExporter()
{
    // Resets the singleton's pointer so that a later getInstance does not hand out this deleted
    // object.
    clearSingletonInstance();
}

juce::String PatchExporter::getPatchBasePath(const juce::File& folder, const juce::File& tune, int channel)
{
    // Channels count from 0 but the name counts from 1: folder /p, tune Song.vgm and channel 0
    // give "/p/Song - YM1".
    return folder.getFullPathName() + juce::File::getSeparatorString() + tune.getFileNameWithoutExtension() + " - YM" +
           juce::String(channel + 1);
}

juce::String PatchExporter::getPatchBasePath(int channel) const
{
    // Once quit has deleted the controller there is nobody to remove new files: write none.
    auto* controller = AppController::getInstanceWithoutCreating();
    if (ymChip == nullptr || controller == nullptr)
        return {};
    const auto folder = controller->getPatchFolder();
    // An empty File is how the controller reports that no private folder could be made.
    if (folder == juce::File())
        return {};
    return getPatchBasePath(folder, PlaybackEngine::getInstance().getFile(), channel);
}

PatchVoice PatchExporter::readVoice(const YM2612Chip& chip, int channel)
{
    return PatchVoice::fromChannel(*chip.getChannel(channel));
}

std::array<PatchVoice, PatchExporter::numVoices> PatchExporter::snapshotVoices() const
{
    std::array<PatchVoice, numVoices> voices{};
    if (ymChip == nullptr)
        return voices;
    // The playback engine's chip is written by the audio thread: read a copy made between two blocks.
    const YM2612Chip* chip = ymChip;
    std::unique_ptr<YM2612Chip> copy;
    auto& engine = PlaybackEngine::getInstance();
    // Any other chip is read in place; only the engine's chip is shared with the audio thread.
    if (ymChip == &engine.getYmChip())
    {
        copy = std::make_unique<YM2612Chip>();
        engine.copyYmChip(*copy);
        chip = copy.get();
    }
    for (int channel = 0; channel < numVoices; ++channel)
        voices[size_t(channel)] = readVoice(*chip, channel);
    return voices;
}

bool PatchExporter::writeFile(const juce::File& file, const void* bytes, size_t numBytes)
{
    return PatchFolder::writeFile(file, bytes, numBytes);
}

bool PatchExporter::writeRepatch(const juce::String& base, const PatchVoice& voice)
{
    const auto name = base + ".repatch";
    KELVANE_DEBUG_LOG(name);
    const auto bytes = RepatchFormat::toBytes(voice);
    // Registered before the write, so the name is on the quit list even when the write fails.
    AppController::getInstance()->addTemporaryFile(name);
    return writeFile(juce::File(name), bytes.getData(), bytes.getSize());
}

bool PatchExporter::writeDmp(const juce::String& base, const PatchVoice& voice)
{
    const auto name = base + ".dmp";
    KELVANE_DEBUG_LOG(name);
    const auto bytes = DmpFormat::toBytes(voice);
    AppController::getInstance()->addTemporaryFile(name);
    return writeFile(juce::File(name), bytes.data(), bytes.size());
}

std::array<juce::String, PatchExporter::numVoices> PatchExporter::writePatches()
{
    std::array<juce::String, numVoices> written;
    // Channel 0 stands for all channels here: without a controller or folder every entry stays
    // empty and no snapshot is taken.
    if (getPatchBasePath(0).isEmpty())
        return written;
    const auto voices = snapshotVoices();
    for (int channel = 0; channel < numVoices; ++channel)
    {
        const auto base = getPatchBasePath(channel);
        const auto& voice = voices[size_t(channel)];
        // Both files, or the scope offers nothing.
        const bool repatchWritten = writeRepatch(base, voice);
        const bool dmpWritten = writeDmp(base, voice);
        if (repatchWritten && dmpWritten)
            written[size_t(channel)] = base;
    }
    return written;
}
