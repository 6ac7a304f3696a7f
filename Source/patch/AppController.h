#pragma once

#include <juce_events/juce_events.h>

/**
    The application-wide broadcaster of action messages ("open:" + path for a second launch) and the
    register of temporary files (the patch files written for drag and drop), deleted when the
    program quits.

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
        missing paths and empty entries are skipped, failures ignored. The list is kept.
    */
    void deleteTemporaryFiles();

    /** Sends "open:" followed by the path to every listener (a second launch of the program). */
    void sendOpenMessage(const juce::String& fullPath);

    juce::StringArray temporaryFiles;

    JUCE_DECLARE_SINGLETON(AppController, false)
    JUCE_DECLARE_NON_COPYABLE(AppController)
};
