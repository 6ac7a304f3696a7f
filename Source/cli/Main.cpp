// kelvane-render: renders VGM/VGZ logs to audio files with the player's own export code.

#include "cli/CommandLine.h"
#include "cli/InfoJson.h"
#include "cli/ToolJobs.h"
#include "engine/PlaybackEngine.h"

#include <juce_events/juce_events.h>

#include <csignal>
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
        PlaybackEngine engine;
        if (vgm == nullptr || engine.loadFile(file) != VgmFile::LoadStatus::loaded || engine.getPlayer() == nullptr)
        {
            ++failures;
            continue;
        }
        const auto& player = *engine.getPlayer();
        InfoJson::Compiled compiled;
        compiled.eventCount = player.eventCount;
        compiled.totalLength = player.totalLength;
        compiled.loopedLength = player.loopedLength;
        compiled.unloopedLength = player.unloopedLength;
        compiled.loopEventIndex = player.looping ? int64_t(player.loopEventIndex) : -1;
        std::printf("%s\n", InfoJson::toJson(file, vgm->getInfo(), compiled).toRawUTF8());
    }
    return failures == 0 ? 0 : 1;
}

// ---- Rendering several files at once ----------------------------------------------------------------

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
}

void installInterruptHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

/** The terminal's progress bar: one line on standard error, redrawn in place. */
class ProgressLine
{
public:
    explicit ProgressLine(bool shown) : visible(shown) {}

    void draw(double fraction, int done, int total)
    {
        if (!visible)
            return;
        constexpr int width = 40;
        const int filled = juce::jlimit(0, width, int(fraction * width));
        std::fprintf(messages, "\r[%s%s] %3d%%  %d/%d files", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), '.').c_str(), int(fraction * 100.0), done, total);
        drawn = true;
    }

    /** Removes the bar so that a message can take the line. */
    void clear()
    {
        if (drawn)
            std::fprintf(messages, "\r\033[K");
        drawn = false;
    }

private:
    bool visible;
    bool drawn = false;
};

int renderAll(const RenderSettings& settings)
{
    installInterruptHandlers();
    const int total = settings.files.size();
    const bool terminal = ::isatty(::fileno(messages)) != 0;
    ProgressLine bar(terminal && !settings.quiet);

    std::vector<std::unique_ptr<ToolJob>> running;
    int next = 0, done = 0, failures = 0;
    bool stopping = false;

    for (;;)
    {
        if (interrupted != 0 && !stopping)
        {
            stopping = true;
            for (auto& job : running)
                job->cancel();
        }

        while (!stopping && int(running.size()) < settings.jobs && next < total)
        {
            auto job = ToolJob::create(settings.files[next++], settings);
            if (auto reason = job->prepare(); reason.isNotEmpty())
            {
                bar.clear();
                printError(job->input.getFullPathName(), reason);
                ++failures;
                ++done;
                continue;
            }
            job->start();
            running.push_back(std::move(job));
        }

        for (auto it = running.begin(); it != running.end();)
        {
            auto& job = **it;
            if (job.isRunning())
            {
                ++it;
                continue;
            }
            bar.clear();
            if (job.getError().isNotEmpty())
            {
                printError(job.input.getFullPathName(), job.getError());
                ++failures;
            }
            else if (!job.wasCancelled() && !terminal && !settings.quiet)
            {
                const auto& outputs = job.getOutputs();
                std::fprintf(messages, "kelvane-render: %s -> %s%s\n", job.input.getFullPathName().toRawUTF8(),
                             outputs.isEmpty() ? "" : outputs[0].getFullPathName().toRawUTF8(),
                             outputs.size() > 1 ? (" and " + juce::String(outputs.size() - 1) + " more").toRawUTF8()
                                                : "");
            }
            ++done;
            it = running.erase(it);
        }

        if (running.empty() && (stopping || next >= total))
            break;

        double sum = done;
        for (auto& job : running)
            sum += job->getProgress();
        bar.draw(sum / total, done, total);
        juce::Thread::sleep(40);
    }
    bar.clear();

    if (stopping)
    {
        std::fprintf(messages, "kelvane-render: interrupted; no partial file was left\n");
        return 130;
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
        break;
    }

    // The renderers are action broadcasters; nobody listens here, the jobs poll their state instead.
    juce::MessageManager::getInstance();
    const int status = renderAll(settings);
    juce::MessageManager::deleteInstance();
    return status;
}
