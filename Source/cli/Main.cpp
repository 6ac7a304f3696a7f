// kelvane-render: renders VGM/VGZ logs to audio files with the player's own export code.

#include "cli/CommandLine.h"
#include "cli/InfoJson.h"
#include "engine/VgmFile.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <unistd.h>

namespace
{
// The tool's own messages. The core's developer diagnostics go to the process's standard error
// (the platform's debug output on this system), which the tool sends to /dev/null.
FILE* messages = stderr;

void hideDiagnostics()
{
    const int fd = ::dup(STDERR_FILENO);
    if (fd < 0)
        return;
    if (auto* stream = ::fdopen(fd, "w"))
    {
        messages = stream;
        std::setvbuf(messages, nullptr, _IONBF, 0);
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            messages = stderr;
    }
}

void printError(const juce::String& subject, const juce::String& reason)
{
    std::fprintf(messages, "kelvane-render: error: %s: %s\n", subject.toRawUTF8(), reason.toRawUTF8());
}

/** Loads a log for any of the tool's modes; reports and returns null when it is not a usable VGM file. */
std::unique_ptr<VgmFile> loadChecked(const juce::File& file)
{
    auto result = VgmFile::load(file);
    if (!result.ok())
    {
        printError(file.getFullPathName(), result.reason());
        return nullptr;
    }
    if (!result.file->hasVgmIdentifier())
    {
        printError(file.getFullPathName(), "not a VGM file (no \"Vgm \" identifier)");
        return nullptr;
    }
    return std::move(result.file);
}

int printInfo(const RenderSettings& settings)
{
    int failures = 0;
    for (const auto& file : settings.files)
    {
        const auto vgm = loadChecked(file);
        if (vgm == nullptr)
        {
            ++failures;
            continue;
        }
        std::printf("%s\n", InfoJson::toJson(file, vgm->getInfo(), std::nullopt).toRawUTF8());
    }
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    hideDiagnostics();
    juce::StringArray arguments;
    for (int a = 1; a < argc; ++a)
        arguments.add(juce::CharPointer_UTF8(argv[a]));

    const auto parsed =
        CommandLine::parse(arguments, juce::File::getCurrentWorkingDirectory(), juce::SystemStats::getNumCpus());
    if (!parsed.ok())
    {
        std::fprintf(messages, "kelvane-render: error: %s\nTry 'kelvane-render --help'.\n", parsed.error.toRawUTF8());
        return 2;
    }

    const auto& settings = parsed.settings;
    switch (settings.mode)
    {
    case RenderSettings::Mode::help:
        std::printf("%s", CommandLine::getHelpText().toRawUTF8());
        return 0;
    case RenderSettings::Mode::version:
        std::printf("%s\n", CommandLine::getVersionText().toRawUTF8());
        return 0;
    case RenderSettings::Mode::info:
        return printInfo(settings);
    default:
        printError("kelvane-render", "rendering needs the playback engine, which this build does not have yet");
        return 1;
    }
}
