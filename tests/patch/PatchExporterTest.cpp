// The pause step's patch files, from a voice set up by register writes.

#include "patch/PatchExporter.h"

#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"
#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "patch/DmpFormat.h"
#include "patch/PatchFolder.h"
#include "patch/RepatchFormat.h"

#include "patch/TestVoice.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using testing_support::writeVoice;

// The exporter and the controller are process-wide singletons, so the test clears the exporter's
// chip first and deletes both instances at its end, leaving nothing behind for later tests.
TEST(PatchExporter, PauseStepWritesRegisteredFilesFromScratch)
{
    testing_support::TempFolder temp;
    auto& engine = PlaybackEngine::getInstance();
    testing_support::VgmWriter vgm;
    vgm.wait(100).psg(0x9F).end();
    // The tune is saved as "a.b.vgz", and the base path below keeps "a.b", so only the last
    // extension is dropped from the name.
    ASSERT_EQ(engine.loadFile(vgm.writeTo(temp.file("a.b.vgz"), true)), VgmFile::LoadStatus::loaded);

    auto& exporter = *PatchExporter::getInstance();
    exporter.ymChip = nullptr;
    // Without a chip, getPatchBasePath also gives an empty path, whichever voice is asked for.
    EXPECT_EQ(exporter.getPatchBasePath(0), "");
    for (const auto& base : exporter.writePatches()) // no chip: nothing
        EXPECT_EQ(base, "");

    YM2612Chip chip;
    writeVoice(chip);
    exporter.ymChip = &chip;
    auto* controller = AppController::getInstance();
    // Index 1 is the second channel, the one writeVoice sets up, and its files are named "YM2".
    const auto base = exporter.getPatchBasePath(1);
    const auto folder = controller->getPatchFolder();
    EXPECT_EQ(base, folder.getFullPathName() + "/a.b - YM2");
    EXPECT_NE(folder, juce::File::getSpecialLocation(juce::File::tempDirectory))
        << "patches go into a private folder, not the shared temporary one";
    EXPECT_EQ(folder.getParentDirectory().getFullPathName(),
              juce::String(PatchFolder::defaultParent().empty() ? PatchFolder::defaultFallbackParent()
                                                                : PatchFolder::defaultParent()));

    const int registeredBefore = controller->temporaryFiles.size();
    // Two pauses in a row write to the same base path again rather than to a new name.
    for (int pause = 0; pause < 2; ++pause)
        EXPECT_EQ(exporter.writePatches()[1], base);
    const juce::File repatchFile(base + ".repatch"), dmpFile(base + ".dmp");
    const auto voice = PatchExporter::readVoice(chip, 1);
    // After two writes the file holds one voice's text, so each write replaces the whole file.
    EXPECT_EQ(repatchFile.loadFileAsString(), RepatchFormat::toText(voice)) << "rewritten, not appended";
    juce::MemoryBlock dmp;
    dmpFile.loadFileAsData(dmp);
    EXPECT_EQ(dmp.getSize(), DmpFormat::fileSize);

    // Each write registers both files of every voice anew, so two pauses add 2 × 2 × numVoices
    // entries to the list.
    EXPECT_EQ(controller->temporaryFiles.size(), registeredBefore + 2 * 2 * PatchExporter::numVoices);
    controller->deleteTemporaryFiles();
    EXPECT_FALSE(repatchFile.exists());
    EXPECT_FALSE(dmpFile.exists());
    // Clearing the temporary files also removes the private folder itself.
    EXPECT_FALSE(folder.exists());
    AppController::deleteInstance();

    // Quit has deleted the controller: a pause now writes nothing and does not bring it back.
    EXPECT_EQ(exporter.writePatches()[1], "");
    EXPECT_EQ(exporter.getPatchBasePath(1), "");
    EXPECT_EQ(AppController::getInstanceWithoutCreating(), nullptr);
    // The chip is a local of this test, so the pointer is cleared before the chip goes out of
    // scope.
    exporter.ymChip = nullptr;
    PatchExporter::deleteInstance();
}

TEST(PatchExporter, PlaybackChipIsReadBetweenBlocks)
{
    // The render lock is held as a block would hold it, while the voice changes inside it: the
    // snapshot must wait for the block to end and then see the whole change.
    auto& engine = PlaybackEngine::getInstance();
    auto& exporter = *PatchExporter::getInstance();
    // Points the exporter at the engine's own chip, the one a render block writes to.
    exporter.ymChip = &engine.getYmChip();

    // held tells the main thread that the block holds the lock; release lets the block go on to
    // its register writes.
    std::promise<void> held, release;
    std::thread block(
        [&]
        {
            engine.withChips(
                [&](YM2612Chip& chip, SN76489Chip&)
                {
                    held.set_value();
                    release.get_future().wait();
                    writeVoice(chip); // the rest of the block's register writes
                });
        });
    held.get_future().wait();
    // A controller must exist, or the write below would do nothing, as the first test shows.
    AppController::getInstance();
    auto snapshot = std::async(std::launch::async, [&] { exporter.writePatches(); });
    // If the snapshot is done within 200 ms while the block is still held, it did not wait for the
    // render lock.
    const bool finishedInsideTheBlock = snapshot.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    release.set_value();
    snapshot.get();
    block.join();

    EXPECT_FALSE(finishedInsideTheBlock);
    // The file matches the voice after writeVoice, so the snapshot saw every write of the block,
    // not a part of them.
    EXPECT_EQ(juce::File(exporter.getPatchBasePath(1) + ".repatch").loadFileAsString(),
              RepatchFormat::toText(PatchExporter::readVoice(engine.getYmChip(), 1)));
    AppController::getInstance()->deleteTemporaryFiles();
    exporter.ymChip = nullptr;
    AppController::deleteInstance();
    PatchExporter::deleteInstance();
}
