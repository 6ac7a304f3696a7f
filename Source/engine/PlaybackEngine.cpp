#include "engine/PlaybackEngine.h"

#include "chips/YM2612Registers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

PlaybackEngine::PlaybackEngine(Purpose enginePurpose)
    : sn(double(constructionYmClock / 144), constructionSnClock),
      seekSn(double(constructionYmClock / 144), constructionSnClock), purpose(enginePurpose)
{
    const double inRate = internalRate.load();
    auto converters = makeResamplers(inRate, deviceRate.load());
    swapResamplers(converters);
    mainFilter = std::make_unique<LowPassFilter>(inRate, filterCutoff.load());
    for (auto& f : channelFilters)
        f = std::make_unique<LowPassFilter>(inRate, filterCutoff.load());
    mainDcBlocker.setSampleRate(inRate);
    for (auto& d : channelDcBlockers)
        d.setSampleRate(inRate);

    mixLeft.assign(maxBlock, 0.0f);
    mixRight.assign(maxBlock, 0.0f);
    pulledLeft.assign(maxBlock, 0.0f);
    pulledRight.assign(maxBlock, 0.0f);
    planesLeft.assign(size_t(numChannels) * maxBlock, 0.0f);
    planesRight.assign(size_t(numChannels) * maxBlock, 0.0f);
}

PlaybackEngine::~PlaybackEngine() = default;

PlaybackEngine& PlaybackEngine::getInstance()
{
    static std::atomic<PlaybackEngine*> instance{nullptr};
    static std::recursive_mutex creationLock;
    static bool creating = false;

    if (auto* existing = instance.load(std::memory_order_acquire))
        return *existing;

    const std::lock_guard<std::recursive_mutex> lock(creationLock);
    if (auto* existing = instance.load(std::memory_order_relaxed))
        return *existing;
    if (creating)
    {
        // The constructor asked for the instance it is building.
        jassertfalse;
        std::terminate();
    }
    creating = true;
    auto* created = new PlaybackEngine(Purpose::listening); // never deleted: audio may still be running at exit
    creating = false;
    instance.store(created, std::memory_order_release);
    return *created;
}

// ---- Tune ----------------------------------------------------------------------------------------

VgmFile::LoadStatus PlaybackEngine::loadFile(const juce::File& file)
{
    // Reading and compiling happen here, on the caller's thread, while playback goes on.
    auto loaded = VgmFile::load(file);
    if (!loaded.ok())
        return loaded.status;
    return loadTune(std::move(loaded.file));
}

VgmFile::LoadStatus PlaybackEngine::loadTune(std::unique_ptr<VgmFile> log)
{
    const std::lock_guard<std::mutex> control(controlLock);
    if (log == nullptr)
        return VgmFile::LoadStatus::missing;
    const juce::File file = log->getFile();

    std::unique_ptr<VgmPlayer> next;
    try
    {
        next = std::make_unique<VgmPlayer>(std::move(log));
    }
    catch (const std::bad_alloc&)
    {
        return VgmFile::LoadStatus::tooLarge;
    }
    if (!(next->totalLength <= VgmFile::maxPlaySeconds))
        return VgmFile::LoadStatus::tooLong;
    const auto& info = next->file->getInfo();
    const juce::String title = info.title, game = info.game, author = info.author;

    std::unique_ptr<VgmPlayer> staleTwin;
    {
        const std::lock_guard<std::mutex> lock(renderLock);
        const std::lock_guard<std::mutex> output(outputLock);
        next->internalRate = adoptedInternalRate;
        next->rateRatio = adoptedRateRatio;
        player.swap(next);
        psgPlayer.swap(staleTwin);
        resetChips();
        publishPlayState();
    }
    next.reset(); // the previous tune, freed outside the lock and off the audio thread
    staleTwin.reset();

    const std::lock_guard<std::mutex> lock(infoLock);
    tuneFile = file;
    tuneTitle = title;
    tuneGame = game;
    tuneAuthor = author;
    tuneLoaded.store(true);
    return VgmFile::LoadStatus::loaded;
}

bool PlaybackEngine::hasTune() const noexcept
{
    return tuneLoaded.load();
}

juce::File PlaybackEngine::getFile() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneFile;
}

juce::String PlaybackEngine::getTitle() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneTitle;
}

juce::String PlaybackEngine::getGame() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneGame;
}

juce::String PlaybackEngine::getAuthor() const
{
    const std::lock_guard<std::mutex> lock(infoLock);
    return tuneAuthor;
}

void PlaybackEngine::seek(double seconds)
{
    const std::lock_guard<std::mutex> control(controlLock);
    // The player is only replaced under controlLock, so it stays put here; its compiled facts
    // never change, and the twin below has a play state of its own.
    if (player == nullptr)
        return;
    if (!(seconds < player->totalLength))
    {
        const std::lock_guard<std::mutex> lock(renderLock);
        resetChips();
        publishPlayState();
        return;
    }

    requestedSeekTarget.store(std::max(0.0, seconds), std::memory_order_relaxed);
    seekInProgress.store(true, std::memory_order_release);

    // The replay (up to millions of events on a long DAC log) runs here, not on the audio thread.
    const auto twin = player->makeTwin();
    seekYm.reset();
    seekSn.reset();
    twin->seek(seconds);
    twin->fastForward(seekYm, seekSn);

    {
        const std::lock_guard<std::mutex> lock(renderLock);
        player->takeSeekResult(*twin);
        ym.copyResetStateFrom(seekYm);
        sn.copyStateFrom(seekSn);
        publishPlayState();
    }
    seekInProgress.store(false, std::memory_order_release);
}

void PlaybackEngine::rewind()
{
    const std::lock_guard<std::mutex> control(controlLock);
    const std::lock_guard<std::mutex> lock(renderLock);
    if (player == nullptr)
        return;
    resetChips();
    player->rewind();
    publishPlayState();
}

void PlaybackEngine::resetChips() noexcept
{
    // A reset clears the YM2612's mute flags; the engine's own flags are put back at once.
    ym.reset();
    sn.reset();
    for (int index = 0; index < numChannels; ++index)
    {
        const bool isMuted = muted[size_t(index)].load(std::memory_order_relaxed);
        if (index < 6)
            ym.setMuted(index, isMuted);
        else
            sn.setMuted(index - 6, isMuted);
    }
}

void PlaybackEngine::publishPlayState() noexcept
{
    const bool loaded = player != nullptr;
    publishedPosition.store(loaded ? player->position : 0.0, std::memory_order_relaxed);
    publishedTotalLength.store(loaded ? player->totalLength : 0.0, std::memory_order_relaxed);
    publishedFinished.store(loaded && player->finished, std::memory_order_relaxed);
    publishedSeeking.store(loaded && player->seeking, std::memory_order_relaxed);
    publishedSeekTarget.store(loaded ? player->seekTarget : 0.0, std::memory_order_relaxed);
    publishedLoopCount.store(loaded ? player->loopCount : 0, std::memory_order_relaxed);
}
