#include "patch/AppController.h"

JUCE_IMPLEMENT_SINGLETON(AppController)

AppController::~AppController()
{
    temporaryFiles.clear();
    clearSingletonInstance();
}

void AppController::addTemporaryFile(const juce::String& fullPath)
{
    temporaryFiles.add(fullPath);
}

void AppController::deleteTemporaryFiles()
{
    for (const auto& path : temporaryFiles)
    {
        if (path.isEmpty())
            continue;
        // A path that no longer exists is skipped like a folder: there is nothing to delete.
        const juce::File file(path);
        if (file.existsAsFile())
            file.deleteFile();
    }
    patchFolder.remove();
}

void AppController::sendOpenMessage(const juce::String& fullPath)
{
    sendActionMessage("open:" + fullPath);
}
