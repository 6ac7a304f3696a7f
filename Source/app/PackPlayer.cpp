#include "app/PackPlayer.h"

#include "engine/PlaybackEngine.h"
#include "engine/TuneLoader.h"

namespace
{
const char* const cannotOpen = "Cannot open this file!";
const char* const noTunes = "No tunes in this pack!";

/** Reads and compiles track `index` of `pack` on the loader's job thread (a zip entry in memory). */
TuneLoader::Preparation preparationOf(std::shared_ptr<const Pack> pack, int index)
{
    return [pack, index](const std::atomic<bool>*)
    { return PreparedTune::compile(pack->loadTrack(index), pack->getTrack(index).file); };
}
} // namespace

PackPlayer::PackPlayer(PlaybackEngine& playbackEngine, TuneLoader& tuneLoader)
    : engine(playbackEngine), loader(tuneLoader)
{
}

PackPlayer::~PackPlayer()
{
    *alive = false;
}

void PackPlayer::alert(const char* text)
{
    if (onAlert)
        onAlert(text);
}

void PackPlayer::dropQueuedTrack()
{
    ++followingGeneration;
    if (auto cancelled = engine.cancelNextTrack())
    {
        loader.dispose(std::move(cancelled));
        queuedIndex = -1;
    }
    // Otherwise the audio thread may have handed over to it already: queuedIndex names the track
    // that plays now until takeHandOver() collects it (a new tune adopted meanwhile drops it).
    takeHandOver();
}

bool PackPlayer::takeHandOver()
{
    auto finished = engine.takeFinishedTrack();
    if (finished == nullptr)
        return false;
    loader.dispose(std::move(finished));
    if (queuedIndex >= 0)
        queue.moveTo(queuedIndex);
    queuedIndex = -1;
    if (onTrackChanged)
        onTrackChanged();
    return true;
}

void PackPlayer::openPack(const juce::File& source, int startIndex, bool autoPlay)
{
    const int request = ++generation;
    ++pendingJobs;
    std::weak_ptr<bool> weakAlive = alive;
    loader.run(
        [this, weakAlive, request, source, startIndex, autoPlay]
        {
            auto read = std::make_shared<Pack::ReadResult>(Pack::read(source));
            juce::MessageManager::callAsync(
                [this, weakAlive, request, read, startIndex, autoPlay]
                {
                    if (weakAlive.expired())
                        return;
                    --pendingJobs;
                    if (request != generation)
                        return;
                    // A pack that cannot be used leaves the playing tune as it was.
                    if (!read->ok())
                        return alert(cannotOpen);
                    if (read->pack->isEmpty())
                        return alert(noTunes);
                    dropQueuedTrack();
                    queue.setPack(read->pack, startIndex);
                    queue.setPlayMode(packMode);
                    failuresInARow = 0;
                    loadTrack(queue.getIndex(), autoPlay);
                });
        });
}

void PackPlayer::forgetPack()
{
    ++generation;
    dropQueuedTrack();
    queue.clear();
    queue.setPlayMode(PackQueue::PlayMode::loopForever);
    applyTrackEnding();
}

void PackPlayer::holdFollowing()
{
    ++generation; // a pack or track still on its way would replace the file asked for
    dropQueuedTrack();
}

void PackPlayer::resumeFollowing()
{
    if (queue.hasPack() && queuedIndex < 0)
        prepareFollowing(queue.getIndex());
}

void PackPlayer::loadTrack(int index, bool autoPlay)
{
    auto pack = queue.getPack();
    if (pack == nullptr || index < 0 || index >= pack->size())
        return;
    const int request = ++generation;
    dropQueuedTrack();
    queue.moveTo(index); // at once: a second key press counts from the track asked for
    ++pendingJobs;
    std::weak_ptr<bool> weakAlive = alive;
    loader.load(pack->getTrack(index).file, preparationOf(pack, index),
                [this, weakAlive, request, index, autoPlay](const TuneLoader::Outcome& outcome)
                {
                    const auto status = outcome.status;
                    juce::MessageManager::callAsync(
                        [this, weakAlive, request, index, autoPlay, status]
                        {
                            if (weakAlive.expired())
                                return;
                            --pendingJobs;
                            if (request == generation && status != VgmFile::LoadStatus::cancelled)
                                trackLoaded(index, status, autoPlay);
                        });
                });
}

void PackPlayer::trackLoaded(int index, VgmFile::LoadStatus status, bool autoPlay)
{
    queue.moveTo(index);
    if (status != VgmFile::LoadStatus::loaded)
    {
        // A track that does not load is skipped: the one after it plays instead (the current
        // tune plays on meanwhile). A pack of nothing but such tracks stops trying.
        alert(cannotOpen);
        const int after = queue.followingIndex();
        if (after >= 0 && ++failuresInARow < queue.size())
            loadTrack(after, autoPlay);
        return;
    }
    failuresInARow = 0;
    queuedIndex = -1; // the adoption dropped whatever was queued or handed over
    applyTrackEnding();
    if (onTrackStarted)
        onTrackStarted(autoPlay);
    prepareFollowing(index);
}

void PackPlayer::prepareFollowing(int after)
{
    const int following = queue.followingIndexAfter(after);
    if (following < 0 || queuedIndex == following)
        return;
    const int request = followingGeneration;
    auto pack = queue.getPack();
    ++pendingJobs;
    std::weak_ptr<bool> weakAlive = alive;
    loader.prepare(preparationOf(pack, following),
                   [this, weakAlive, request, following](std::unique_ptr<PreparedTune> prepared)
                   {
                       auto tune = std::make_shared<std::unique_ptr<PreparedTune>>(std::move(prepared));
                       juce::MessageManager::callAsync(
                           [this, weakAlive, request, following, tune]
                           {
                               if (weakAlive.expired())
                                   return; // the loader is gone too: the tune is freed here, at exit
                               --pendingJobs;
                               if (request != followingGeneration)
                                   return loader.dispose(std::move(*tune));
                               followingPrepared(following, std::move(*tune));
                           });
                   });
}

void PackPlayer::followingPrepared(int index, std::unique_ptr<PreparedTune> tune)
{
    if (!tune->ok())
    {
        // Skipped with the alert; the one after it follows instead.
        alert(cannotOpen);
        if (++failuresInARow < queue.size())
            prepareFollowing(index);
        return;
    }
    failuresInARow = 0;
    loader.dispose(engine.queueNextTrack(std::move(tune)));
    queuedIndex = index;
}

void PackPlayer::poll()
{
    if (takeHandOver())
        return prepareFollowing(queue.getIndex());
    if (engine.hasTrackEnded() && queue.tracksEnd() && pendingJobs == 0 && !engine.hasQueuedTrack() && onPackEnded)
        onPackEnded();
}

void PackPlayer::next()
{
    takeHandOver(); // the keys count from the track that plays now
    const int index = queue.nextKeyIndex();
    if (index >= 0)
        loadTrack(index, engine.isPlaying());
}

void PackPlayer::previous()
{
    takeHandOver();
    const int index = queue.previousKeyIndex(engine.getTrackElapsed());
    if (!queue.hasPack() || index == queue.getIndex())
        return engine.rewind();
    loadTrack(index, engine.isPlaying());
}

void PackPlayer::setPlayMode(PackQueue::PlayMode mode)
{
    queue.setPlayMode(mode);
    if (mode != PackQueue::PlayMode::loopForever)
        packMode = mode;
    applyTrackEnding();
    // What follows may differ in the new mode.
    dropQueuedTrack();
    if (queue.hasPack())
        prepareFollowing(queue.getIndex());
}

void PackPlayer::setLoopsAndFade(uint32_t newLoops, double newFadeSeconds)
{
    loops = juce::jlimit(1u, 100u, newLoops);
    fadeSeconds = std::isfinite(newFadeSeconds) ? juce::jlimit(0.0, 60.0, newFadeSeconds) : 8.0;
    applyTrackEnding();
}

void PackPlayer::applyTrackEnding()
{
    engine.setTrackEnding(queue.tracksEnd(), loops, fadeSeconds);
}

juce::String PackPlayer::getTrackLine() const
{
    if (!queue.hasPack())
        return {};
    return queue.trackLine() + " " + queue.getPack()->getName();
}

void PackPlayer::storeIn(SettingsFile& settings) const
{
    namespace Keys = PlayerSettingsKeys;
    settings.setNumber(Keys::loops, loops);
    settings.setNumber(Keys::fade, fadeSeconds);
    settings.setText(Keys::playMode, PackQueue::modeNames()[int(packMode)]);
    if (queue.hasPack())
    {
        settings.setText(Keys::lastPack, queue.getPack()->getSource().getFullPathName());
        settings.setNumber(Keys::lastTrack, queue.getIndex() + 1);
    }
}

void PackPlayer::restoreFrom(const SettingsFile& settings)
{
    namespace Keys = PlayerSettingsKeys;
    loops = uint32_t(settings.getNumber(Keys::loops, 2, 1, 100));
    fadeSeconds = settings.getNumber(Keys::fade, 8, 0, 60);
    const int mode = settings.getChoice(Keys::playMode, PackQueue::modeNames(), 1);
    packMode =
        mode == int(PackQueue::PlayMode::repeatPack) ? PackQueue::PlayMode::repeatPack : PackQueue::PlayMode::pack;
    applyTrackEnding();
}
