/*
 * Turns a file or an already loaded log into a tune ready to play. Every path returns an object
 * whose status tells the outcome, and only a loaded status comes with a player. An allocation
 * failure while loading or building the player becomes tooLarge instead of an exception.
 */
#include "engine/PreparedTune.h"

#include "engine/VgmPlayer.h"

#include <new>

PreparedTune::~PreparedTune() = default;

double PreparedTune::getTotalLength() const noexcept
{
    return player != nullptr ? player->totalLength : 0.0;
}

std::unique_ptr<PreparedTune> PreparedTune::prepare(const juce::File& file, const std::atomic<bool>* cancel)
{
    try
    {
        return compile(VgmFile::load(file, cancel), file);
    }
    catch (const std::bad_alloc&)
    {
        std::unique_ptr<PreparedTune> tune(new PreparedTune());
        tune->file = file;
        tune->status = VgmFile::LoadStatus::tooLarge;
        return tune;
    }
}

std::unique_ptr<PreparedTune> PreparedTune::compile(VgmFile::LoadResult loaded, const juce::File& file)
{
    if (loaded.ok())
        return compile(std::move(loaded.file));
    std::unique_ptr<PreparedTune> tune(new PreparedTune());
    tune->file = file;
    tune->status = loaded.status;
    return tune;
}

std::unique_ptr<PreparedTune> PreparedTune::compile(std::unique_ptr<VgmFile> log)
{
    std::unique_ptr<PreparedTune> tune(new PreparedTune());
    if (log == nullptr)
    {
        tune->status = VgmFile::LoadStatus::missing;
        return tune;
    }
    // Set before the identifier check, so a notALog result still names its file.
    tune->file = log->getFile();
    if (!log->hasVgmIdentifier())
    {
        tune->status = VgmFile::LoadStatus::notALog;
        return tune;
    }
    try
    {
        const auto& info = log->getInfo();
        tune->title = info.title;
        tune->game = info.game;
        tune->author = info.author;
        auto player = std::make_unique<VgmPlayer>(std::move(log));
        // Written as negated comparisons so a NaN length fails both checks: it is reported tooLong
        // rather than loaded.
        if (!(player->totalLength <= VgmFile::maxPlaySeconds))
            tune->status = VgmFile::LoadStatus::tooLong;
        else if (!(player->totalLength > 0.0))
            tune->status = VgmFile::LoadStatus::noPlayableData;
        else
        {
            tune->status = VgmFile::LoadStatus::loaded;
            tune->player = std::move(player);
        }
    }
    catch (const std::bad_alloc&)
    {
        // No half-built player stays with a failed tune.
        tune->player.reset();
        tune->status = VgmFile::LoadStatus::tooLarge;
    }
    return tune;
}
