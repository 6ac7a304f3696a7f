#include "patch/PatchExporter.h"

#include "base/DebugLog.h"
#include "chips/YM2612Chip.h"
#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "patch/DmpFormat.h"
#include "patch/PatchFolder.h"
#include "patch/RepatchFormat.h"

JUCE_IMPLEMENT_SINGLETON(PatchExporter)

PatchExporter::~PatchExporter()
{
    clearSingletonInstance();
}

juce::String PatchExporter::getPatchBasePath(const juce::File& folder, const juce::File& tune, int channel)
{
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
    if (folder == juce::File())
        return {};
    return getPatchBasePath(folder, PlaybackEngine::getInstance().getFile(), channel);
}

PatchVoice PatchExporter::readVoice(const YM2612Chip& chip, int channel)
{
    return PatchVoice::fromChannel(*chip.getChannel(channel));
}

PatchVoice PatchExporter::snapshotVoice(int channel) const
{
    // The playback engine's chip is written by the audio thread: read it between two blocks.
    auto& engine = PlaybackEngine::getInstance();
    if (ymChip != &engine.getYmChip())
        return readVoice(*ymChip, channel);
    PatchVoice voice;
    engine.withChips([&](const YM2612Chip& chip, const SN76489Chip&) { voice = readVoice(chip, channel); });
    return voice;
}

bool PatchExporter::writeFile(const juce::File& file, const void* bytes, size_t numBytes)
{
    return PatchFolder::writeFile(file, bytes, numBytes);
}

bool PatchExporter::writeRepatch(int channel)
{
    const auto base = channel >= 0 && channel <= 5 ? getPatchBasePath(channel) : juce::String();
    if (base.isEmpty())
        return false;
    const auto name = base + ".repatch";
    KELVANE_DEBUG_LOG(name);
    repatchFile = juce::File(name);
    const auto bytes = RepatchFormat::toBytes(snapshotVoice(channel));
    AppController::getInstance()->addTemporaryFile(name);
    return writeFile(repatchFile, bytes.getData(), bytes.getSize());
}

bool PatchExporter::writeDmp(int channel)
{
    const auto base = channel >= 0 && channel <= 5 ? getPatchBasePath(channel) : juce::String();
    if (base.isEmpty())
        return false;
    const auto name = base + ".dmp";
    KELVANE_DEBUG_LOG(name);
    dmpFile = juce::File(name);
    const auto bytes = DmpFormat::toBytes(snapshotVoice(channel));
    AppController::getInstance()->addTemporaryFile(name);
    return writeFile(dmpFile, bytes.data(), bytes.size());
}
