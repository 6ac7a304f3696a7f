// kelvane-render: renders VGM/VGZ logs to audio files with the player's own export code.

#include "cli/CommandLine.h"
#include "cli/InfoJson.h"
#include "cli/ToolJobs.h"
#include "base/DebugLog.h"
#include "engine/PlaybackEngine.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace
{
// The tool's own messages go to standard error. The core's developer diagnostics are dropped
// through the core's debug sink, so standard error still shows sanitizer reports and fatal errors.
FILE* const messages = stderr;

void hideDiagnostics()
{
    setDebugSink(nullptr);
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
        PlaybackEngine engine;
        if (const auto status = engine.loadFile(file); status != VgmFile::LoadStatus::loaded)
        {
            printError(file.getFullPathName(), VgmFile::describe(status));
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

/** Two inputs that would write the same file: a usage error naming both (empty when there is none). */
juce::String findOutputClash(const RenderSettings& settings)
{
    std::map<juce::String, juce::File> writers; // output path → input that writes it
    for (const auto& input : settings.files)
    {
        for (const auto& output : ToolJob::plannedOutputs(input, settings))
        {
            const auto [entry, added] = writers.emplace(output.getFullPathName(), input);
            if (!added) // also the same input given twice: two renders would race for one file
                return entry->second.getFullPathName() + " and " + input.getFullPathName() + ": both write " +
                       output.getFullPathName();
        }
    }
    return {};
}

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

    // Every target is known before anything starts: two inputs must not overwrite each other's files.
    if (const auto clash = findOutputClash(settings); clash.isNotEmpty())
    {
        std::fprintf(messages, "kelvane-render: error: %s\n", clash.toRawUTF8());
        return 2;
    }

    // The renderers are action broadcasters; nobody listens here, the jobs poll their state instead.
    juce::MessageManager::getInstance();
    const int status = renderAll(settings);
    juce::MessageManager::deleteInstance();
    return status;
}
