#pragma once

#include "patch/PatchFolder.h"

#include <juce_events/juce_events.h>

/**
    The application-wide broadcaster of action messages ("open:" + path for a second launch), the
    owner of this process's private patch folder and the register of temporary files (the patch
    files written for drag and drop), deleted when the program quits. Once quit has deleted the
    controller, nothing may create it again (use getInstanceWithoutCreating after start-up).

    It lives in the core library, beside the patch writers that register their files, so that the
    command-line renderer and the tests link it without any GUI code.
*/
class AppController : public juce::ActionBroadcaster
{
public:
    AppController() = default;
    ~AppController() override;

    /** Remembers a file to delete at quit. A path added twice is kept twice. Message thread only. */
    void addTemporaryFile(const juce::String& fullPath);

    /**
        Deletes every registered path that names a file, in the order they were added; folders,
        missing paths and empty entries are skipped, failures ignored. The list is kept. Then
        removes the patch folder (a later patch makes a fresh one).
    */
    void deleteTemporaryFiles();

    /** The folder for this process's patch files (see PatchFolder), made on first use;
        juce::File() when no private folder can be made. */
    juce::File getPatchFolder() { return patchFolder.get(); }

    /** Removes the patch folders left by players that no longer run (at start-up). */
    int removeStalePatchFolders() const { return patchFolder.removeStaleFolders(); }

    /** Sends "open:" followed by the path to every listener (a second launch of the program). */
    void sendOpenMessage(const juce::String& fullPath);

    juce::StringArray temporaryFiles;

    JUCE_DECLARE_SINGLETON(AppController, false)
    JUCE_DECLARE_NON_COPYABLE(AppController)

private:
    PatchFolder patchFolder;
};
