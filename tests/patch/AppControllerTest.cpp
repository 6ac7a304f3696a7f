/*
 * Tests the player's controller in three parts: its list of temporary files, its singleton access,
 * and the delivery of open messages to action listeners. The deletion test registers a duplicate,
 * an empty path, a folder and a never-written path alongside two real files. It checks that only
 * the real files are removed and that the list keeps all six registrations. The message test runs
 * the dispatch loop until the listener has received the message and stopped the loop.
 */
#include "patch/AppController.h"

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

TEST(AppController, DeletesRegisteredFilesOnlyAndKeepsTheList)
{
    testing_support::TempFolder temp;
    const auto patch = temp.file("a - YM1.dmp");
    const auto other = temp.file("a - YM1.repatch");
    const auto folder = temp.file("folder"); // empty: a plain deleteFile would remove it
    patch.replaceWithText("x");
    other.replaceWithText("y");
    folder.createDirectory();

    AppController controller;
    controller.addTemporaryFile(patch.getFullPathName());
    controller.addTemporaryFile(patch.getFullPathName()); // a second pause registers it again
    controller.addTemporaryFile({});
    controller.addTemporaryFile(folder.getFullPathName());
    controller.addTemporaryFile(temp.file("never written").getFullPathName());
    controller.addTemporaryFile(other.getFullPathName());

    controller.deleteTemporaryFiles();
    EXPECT_FALSE(patch.exists());
    EXPECT_FALSE(other.exists());
    EXPECT_TRUE(folder.isDirectory());
    // Deleting does not clear or deduplicate the list, so the empty path and the repeated one both
    // remain.
    EXPECT_EQ(controller.temporaryFiles.size(), 6);
    EXPECT_EQ(controller.temporaryFiles[0], controller.temporaryFiles[1]);

    // Running it again finds nothing left to delete and does not fail.
    controller.deleteTemporaryFiles();
    EXPECT_TRUE(folder.isDirectory());
}

TEST(AppController, SingletonIsCreatedOnceAndClearedWhenDeleted)
{
    auto* first = AppController::getInstance();
    EXPECT_EQ(AppController::getInstance(), first);
    EXPECT_EQ(AppController::getInstanceWithoutCreating(), first);
    // After deleteInstance, the stored pointer is cleared, so the non-creating accessor gives
    // null.
    AppController::deleteInstance();
    EXPECT_EQ(AppController::getInstanceWithoutCreating(), nullptr);
}

TEST(AppController, OpenMessageReachesListenersOnTheMessageThread)
{
    struct Listener : juce::ActionListener
    {
        void actionListenerCallback(const juce::String& message) override
        {
            received.add(message);
            // Stopping the loop here lets runDispatchLoop return once the message has arrived.
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
        juce::StringArray received;
    };

    auto* messageManager = juce::MessageManager::getInstance();
    Listener listener;
    {
        AppController controller;
        controller.addActionListener(&listener);
        // The listener receives the path with an "open:" prefix.
        controller.sendOpenMessage("/music/Stage 1.vgz");
        messageManager->runDispatchLoop(); // until the message has been delivered
        controller.removeActionListener(&listener);
    }
    // The message manager is deleted so that it does not outlive this test.
    juce::MessageManager::deleteInstance();
    EXPECT_EQ(listener.received, juce::StringArray({"open:/music/Stage 1.vgz"}));
}
