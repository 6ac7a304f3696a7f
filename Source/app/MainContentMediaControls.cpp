// The panel's side of the desktop's media controls: its state for the bus, and the bus's requests
// carried out as the panel's own keys and knobs would (message thread).

#include "app/MainContentComponent.h"

#include "engine/PlaybackEngine.h"

MediaPlayerState MainContentComponent::getMediaPlayerState() const
{
    MediaPlayerState state;
    state.hasTune = engine.hasTune();
    if (state.hasTune)
    {
        auto& track = state.track;
        track.path = engine.getFile().getFullPathName();
        track.title = engine.getTitle();
        track.author = engine.getAuthor();
        track.game = engine.getGame();
        track.serial = tracksLoaded;
        track.trackNumber = packPlayer.getTrackNumber();
        if (const auto* player = engine.getPlayer())
        {
            track.timing.logEndSeconds = player->totalLength;
            track.timing.loopStartSeconds = player->loopTime;
            track.timing.looping = player->looping;
        }
        // A pack's track lasts its passes and fade; a tune that loops forever is given the length
        // of its export, the finite play of it.
        const bool tracksEnd = engine.tracksEnd();
        track.timing.loopsBeforeFade = tracksEnd ? (int)packPlayer.getLoops() : (int)engine.exportLoops;
        track.timing.fadeSeconds = tracksEnd ? packPlayer.getFadeSeconds() : engine.exportFadeSeconds;
    }
    if (engine.isPlaying())
        state.status = engine.isPaused() ? PlaybackStatus::paused : PlaybackStatus::playing;
    const auto& queue = packPlayer.getQueue();
    state.canGoNext = queue.nextKeyIndex() >= 0;
    state.canGoPrevious = engine.hasTune(); // the track before, or this one from its start
    // clang-format off
    const LoopMode loopModes[] = { LoopMode::track,      // loop forever
                                   LoopMode::none,       // the pack once
                                   LoopMode::playlist }; // repeat the pack
    // clang-format on
    state.loopMode = loopModes[int(queue.getPlayMode())];
    state.rate = speedForKnob(speedKnob->getValue());
    state.volume = volumeKnob->getValue();
    // On the track's scale: every pass counted while a pack's tracks end, the log position otherwise.
    state.positionSeconds = engine.isSeeking() ? engine.getSeekTarget() : engine.getTrackElapsed();
    return state;
}

void MainContentComponent::mediaPlay()
{
    if (engine.hasTune()) // play() without a tune asks for one, which the media keys should not
        play();
}

void MainContentComponent::mediaPause()
{
    if (engine.isPlaying() && !pauseButton->getToggleState())
        pauseButton->setToggleState(true, juce::sendNotification); // lights the key and pauses
}

void MainContentComponent::mediaStop()
{
    if (engine.isPlaying()) // the panel's second stop rewinds; the media keys' only halts
        stop();
}

void MainContentComponent::mediaSetPosition(double playSeconds)
{
    // A pack's track seeks on its own scale (passes and fade); a tune that loops forever folds a
    // position past the log's end into its loop.
    double target = playSeconds;
    if (!engine.tracksEnd())
    {
        const auto timing = getMediaPlayerState().track.timing;
        if (const auto folded = timing.logPositionFor(playSeconds))
            target = *folded;
    }
    loader.seek(target); // replayed on the loader's thread; the bar shows the target meanwhile
    display.updateTimes();
    display.updateTimeBar();
    followSeek();
}

void MainContentComponent::mediaSetVolume(double volume)
{
    volumeKnob->setValue(volume, juce::sendNotificationSync);
}

void MainContentComponent::mediaSetRate(double rate)
{
    speedKnob->setValue(MediaPlayerMapping::knobForRate(rate), juce::sendNotificationSync);
}

void MainContentComponent::mediaOpen(const juce::File& file)
{
    openFile(file, true, false);
}

void MainContentComponent::mediaRaise()
{
    auto* window = getTopLevelComponent();
    if (auto* peer = window->getPeer(); peer != nullptr && peer->isMinimised())
        peer->setMinimised(false);
    window->setVisible(true);
    window->toFront(true);
}

void MainContentComponent::mediaQuit()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
