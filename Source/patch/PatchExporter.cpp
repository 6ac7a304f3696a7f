#include "patch/PatchExporter.h"

#include "chips/YM2612Chip.h"
#include "base/DebugLog.h"
#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "patch/DmpFormat.h"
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
    if (ymChip == nullptr)
        return {};
    return getPatchBasePath(juce::File::getSpecialLocation(juce::File::tempDirectory),
                            PlaybackEngine::getInstance().getFile(), channel);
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
    if (file.existsAsFile())
        file.deleteFile();
    juce::FileOutputStream stream(file, 16384);
    if (!stream.openedOk())
        return false;
    stream.write(bytes, numBytes);
    stream.flush();
    return stream.getStatus().wasOk();
}

void PatchExporter::writeRepatch(int channel)
{
    if (ymChip == nullptr || channel < 0 || channel > 5)
        return;
    const auto name = getPatchBasePath(channel) + ".repatch";
    KELVANE_DEBUG_LOG(name);
    repatchFile = juce::File(name);
    const auto bytes = RepatchFormat::toBytes(snapshotVoice(channel));
    writeFile(repatchFile, bytes.getData(), bytes.getSize());
    AppController::getInstance()->addTemporaryFile(name);
}

void PatchExporter::writeDmp(int channel)
{
    if (ymChip == nullptr || channel < 0 || channel > 5)
        return;
    const auto name = getPatchBasePath(channel) + ".dmp";
    KELVANE_DEBUG_LOG(name);
    dmpFile = juce::File(name);
    const auto bytes = DmpFormat::toBytes(snapshotVoice(channel));
    writeFile(dmpFile, bytes.data(), bytes.size());
    AppController::getInstance()->addTemporaryFile(name);
}
