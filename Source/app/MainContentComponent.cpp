#include "app/MainContentComponent.h"

#include "engine/PlaybackEngine.h"
#include "pack/Pack.h"
#include "patch/AppController.h"
#include "patch/PatchExporter.h"
#include "ui/Assets.h"

namespace
{
// The window shows this section of the panel picture.
const juce::Rectangle<int> PANEL_SECTION{161, 17, 431, 241};

struct ButtonArt
{
    const char* resource;
    int frameWidth;
};
// clang-format off
const ButtonArt OPEN_ART   { "open_button_png",   42 };
const ButtonArt EXPORT_ART { "export_button_png", 31 };
const ButtonArt PLAY_ART   { "play_button_png",   41 };
const ButtonArt PAUSE_ART  { "pause_button_png",  41 };
const ButtonArt STOP_ART   { "stop_button_png",   41 };
const ButtonArt PREVIOUS_ART { "previous_button_png", 31 };
const ButtonArt NEXT_ART     { "next_button_png",     31 };
// clang-format on
constexpr int buttonFrameHeight = 45;

std::unique_ptr<FilmStripButton> makeButton(const ButtonArt& art, bool togglesOnClick)
{
    auto button = std::make_unique<FilmStripButton>(art.resource, art.frameWidth, buttonFrameHeight);
    button->setClickingTogglesState(togglesOnClick);
    return button;
}
} // namespace

MainContentComponent::MainContentComponent(bool openAudioDevice)
    : engine(PlaybackEngine::getInstance()), wantsAudioDevice(openAudioDevice), packPlayer(engine, loader)
{
    if (openAudioDevice)
        setAudioChannels(0, 2);
    setLookAndFeel(&lookAndFeel);

    volumeKnob = std::make_unique<FilmStripKnob>("volume_knob_png", 127, 41, 51);
    volumeKnob->setRange(0.0, 1.0);
    volumeKnob->setValue(1.0, juce::sendNotificationAsync);
    volumeKnob->addListener(this);
    addAndMakeVisible(*volumeKnob);

    speedKnob = std::make_unique<FilmStripKnob>("speed_knob_png", 127, 32, 36);
    speedKnob->setRange(0.5, 1.5);
    speedKnob->setValue(1.0, juce::sendNotificationAsync);
    speedKnob->setDoubleClickReturnValue(true, 1.0);
    speedKnob->addListener(this);
    addAndMakeVisible(*speedKnob);

    openButton = makeButton(OPEN_ART, false);
    exportButton = makeButton(EXPORT_ART, false);
    playButton = makeButton(PLAY_ART, false);
    pauseButton = makeButton(PAUSE_ART, true);
    stopButton = makeButton(STOP_ART, false);
    previousButton = makeButton(PREVIOUS_ART, false);
    nextButton = makeButton(NEXT_ART, false);
    for (auto* button : {openButton.get(), exportButton.get(), playButton.get(), pauseButton.get(), stopButton.get(),
                         previousButton.get(), nextButton.get()})
    {
        button->addListener(this);
        addAndMakeVisible(button);
    }

    addAndMakeVisible(mixer);
    addAndMakeVisible(display);
    display.onSeek = [this](double seconds)
    {
        loader.seek(seconds);
        followSeek();
    };
    display.onPatchFormatChosen = [](int format) { PatchExporter::getInstance()->patchFormat = format; };

    AppController::getInstance()->addActionListener(this);
    addKeyListener(this);
    setWantsKeyboardFocus(true);
    setSize(panelWidth, panelHeight);

    if (openAudioDevice && !hasAudioDevice())
        display.showAlert("No audio output device!", 3000);

    packPlayer.onTrackStarted = [this](bool autoPlay)
    {
        showNewTune(autoPlay, false);
        saveSettings();
    };
    packPlayer.onTrackChanged = [this]
    {
        ++tracksLoaded;
        display.updateTitle();
        showTrackLine();
    };
    packPlayer.onPackEnded = [this]
    {
        if (engine.isPlaying())
            haltTransport();
    };
    packPlayer.onAlert = [this](const juce::String& text) { display.showAlert(text, 3000); };
    display.onPlayModeClicked = [this] { cyclePlayMode(); };
    // The pause screen's bank covers the whole pack while one plays.
    display.currentPack = [this] { return packPlayer.hasPack() ? packPlayer.getQueue().getPack() : nullptr; };

    // The program remembers the listening settings; tests (no device) leave the user's file alone.
    if (openAudioDevice)
    {
        settings = std::make_unique<SettingsFile>(SettingsFile::defaultLocation());
        if (const auto note = settings->load(); note.isNotEmpty())
            std::fprintf(stderr, "Kelvane: %s\n", note.toRawUTF8());
        namespace Keys = PlayerSettingsKeys;
        volumeKnob->setValue(settings->getNumber(Keys::volume, 1.0, 0.0, 1.0), juce::sendNotificationAsync);
        speedKnob->setValue(settings->getNumber(Keys::speed, 1.0, 0.5, 1.5), juce::sendNotificationAsync);
        packPlayer.restoreFrom(*settings);
    }
    showTrackLine();

    // Started with a file: the panel shows the tune and its running transport from the first frame.
    if (engine.hasTune())
        display.updateTitle();
    if (engine.hasTune() && engine.isPlaying())
        play();
}

void MainContentComponent::openLastPack()
{
    if (settings == nullptr || engine.hasTune())
        return;
    namespace Keys = PlayerSettingsKeys;
    const auto lastPack = settings->getText(Keys::lastPack);
    if (juce::File::isAbsolutePath(lastPack) && juce::File(lastPack).exists())
        packPlayer.openPack(juce::File(lastPack), int(settings->getNumber(Keys::lastTrack, 1, 1, Pack::maxEntries)) - 1,
                            false);
}

MainContentComponent::~MainContentComponent()
{
    saveSettings();
    shutdownAudio();
    stopTicking();
    if (auto* controller = AppController::getInstanceWithoutCreating())
        controller->removeActionListener(this);
    removeKeyListener(this);
    setLookAndFeel(nullptr);
}

bool MainContentComponent::hasAudioDevice() const
{
    return deviceManager.getCurrentAudioDevice() != nullptr;
}

double MainContentComponent::speedForKnob(double knobValue) noexcept
{
    return MediaPlayerMapping::rateForKnob(knobValue);
}

// ---- Audio ----------------------------------------------------------------------------------------

void MainContentComponent::prepareToPlay(int, double sampleRate)
{
    engine.setDeviceRate((uint32_t)sampleRate);
    scratchLeft.assign(PlaybackEngine::maxBlock, 0.0f);
    scratchRight.assign(PlaybackEngine::maxBlock, 0.0f);
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    bufferToFill.clearActiveBufferRegion();
    if (!engine.isPlaying())
        return;
    auto& buffer = *bufferToFill.buffer;
    float ym[6] = {}, sn[4] = {};
    if (buffer.getNumChannels() >= 2)
    {
        // The engine renders a block of any size in slices, straight into the device buffer.
        engine.render(bufferToFill.numSamples, buffer.getWritePointer(0, bufferToFill.startSample),
                      buffer.getWritePointer(1, bufferToFill.startSample), ym, sn, &mixer);
        return;
    }
    if (buffer.getNumChannels() == 0 || scratchLeft.empty())
        return;
    // A mono device gets the left channel, rendered in pieces that fit the scratch buffers.
    for (int done = 0; done < bufferToFill.numSamples;)
    {
        const int n = juce::jmin(bufferToFill.numSamples - done, (int)scratchLeft.size());
        engine.render(n, scratchLeft.data(), scratchRight.data(), ym, sn, &mixer);
        buffer.copyFrom(0, bufferToFill.startSample + done, scratchLeft.data(), n);
        done += n;
    }
}

// ---- Drawing and layout ---------------------------------------------------------------------------

void MainContentComponent::paint(juce::Graphics& g)
{
    sightCheck.painted();
    const auto panel = Assets::art("panel_png");
    if (panel.image.isValid())
        Assets::drawArt(g, panel, PANEL_SECTION, getLocalBounds());
    else
        g.fillAll(juce::Colour(0xFF202228));
}

void MainContentComponent::resized()
{
    // clang-format off
    mixer.setBounds       (0,   0,   getWidth(), 105);
    display.setBounds     (5,   120, 421, 65);
    openButton->setBounds (78,  191, 42, 45);
    exportButton->setBounds(115, 191, 42, 45);
    playButton->setBounds (153, 191, 41, 45);
    pauseButton->setBounds(194, 191, 41, 45);
    stopButton->setBounds (236, 191, 41, 45);
    previousButton->setBounds(357, 191, 31, 45);
    nextButton->setBounds (390, 191, 31, 45);
    speedKnob->setBounds  (280, 200, 32, 36);
    volumeKnob->setBounds (311, 191, 41, 51);
    // clang-format on
}

// ---- Controls ---------------------------------------------------------------------------------------

void MainContentComponent::buttonClicked(juce::Button* button)
{
    if (button == openButton.get())
        openFileChooser(false);
    else if (button == exportButton.get())
        display.setMode(ExportSettings);
    else if (button == playButton.get())
        play();
    else if (button == pauseButton.get())
        togglePause();
    else if (button == stopButton.get())
        stop();
    else if (button == previousButton.get())
        previousTrack();
    else if (button == nextButton.get())
        nextTrack();
}

void MainContentComponent::sliderValueChanged(juce::Slider* slider)
{
    const double value = slider->getValue();
    if (slider == speedKnob.get())
    {
        const double speed = speedForKnob(value);
        engine.setSpeed(speed);
        display.setSpeed(speed);
    }
    else if (slider == volumeKnob.get())
    {
        // A listening control: it scales what the device plays, never the tuning an export uses.
        display.getVolume().setLevel((float)value);
        engine.setDeviceGain((float)value);
    }
    announceStateChange();
}

bool MainContentComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    for (int channel = 0; channel < Mixer::numChannels; ++channel)
    {
        if (key.getKeyCode() != juce::KeyPress::F1Key + channel)
            continue;
        if (key.getModifiers().isShiftDown())
            mixer.toggleSolo(channel);
        else
            mixer.toggleMute(channel);
        return true;
    }

    // The transport from the keyboard (shown in the README's table).
    // clang-format off
    struct TransportKey { int keyCode; void (*action)(MainContentComponent&); };
    static const TransportKey TRANSPORT_KEYS[] = {
        { juce::KeyPress::spaceKey, [](MainContentComponent& p) { p.togglePlayPause(); } },
        { 'S',                      [](MainContentComponent& p) { p.stop(); } },
        { 'N',                      [](MainContentComponent& p) { p.nextTrack(); } },
        { 'P',                      [](MainContentComponent& p) { p.previousTrack(); } },
        { 'L',                      [](MainContentComponent& p) { p.cyclePlayMode(); } },
        { juce::KeyPress::rightKey, [](MainContentComponent& p) { p.seekBy(5.0); } },
        { juce::KeyPress::leftKey,  [](MainContentComponent& p) { p.seekBy(-5.0); } },
    };
    // clang-format on
    if (key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown() || key.getModifiers().isCommandDown())
        return false;
    for (const auto& entry : TRANSPORT_KEYS)
    {
        if (key.getKeyCode() != entry.keyCode &&
            key.getKeyCode() != juce::CharacterFunctions::toLowerCase(juce::juce_wchar(entry.keyCode)))
            continue;
        entry.action(*this);
        return true;
    }
    return false;
}

void MainContentComponent::togglePlayPause()
{
    if (!engine.isPlaying())
        return play();
    pauseButton->setToggleState(!pauseButton->getToggleState(), juce::sendNotification);
}

// ---- Opening files ----------------------------------------------------------------------------------

void MainContentComponent::actionListenerCallback(const juce::String& message)
{
    if (message.startsWith("open:"))
        openFile(juce::File(message.fromFirstOccurrenceOf(":", false, false)), false, true);
}

bool MainContentComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    for (const auto& name : files)
        if (!VgmFile::hasAcceptedExtension(name) && !Pack::isPack(juce::File(name)))
            return false;
    return true;
}

void MainContentComponent::filesDropped(const juce::StringArray& files, int, int)
{
    if (!files.isEmpty())
        openFile(juce::File(files[files.size() - 1]), false, false);
}

void MainContentComponent::openFileChooser(bool autoPlay)
{
    display.setStatus("opening");
    chooser =
        std::make_unique<juce::FileChooser>("Select a VGM file or a pack to play...", juce::File(),
                                            VgmFile::chooserPatterns() + ";*.zip;*.ZIP;*.m3u;*.M3U;*.m3u8;*.M3U8");
    chooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::canSelectDirectories,
        [safeThis = juce::Component::SafePointer<MainContentComponent>(this), autoPlay](const juce::FileChooser& fc)
        {
            const auto file = fc.getResult();
            if (safeThis != nullptr && file != juce::File())
                safeThis->openFile(file, autoPlay, true);
        });
}

void MainContentComponent::openFile(const juce::File& file, bool autoPlay, bool showStopped)
{
    // A pack is read and its first track loaded on the loader's thread by the pack player.
    if (Pack::isPack(file) && !VgmFile::hasAcceptedExtension(file))
        return packPlayer.openPack(file, 0, autoPlay || engine.isPlaying());
    // Nothing of a pack follows the current tune while the file loads (it may fail: then the pack goes on).
    packPlayer.holdFollowing();
    // Reading, inflating and compiling happen on the loader's thread; the panel hears back here.
    loader.load(file,
                [safeThis = juce::Component::SafePointer<MainContentComponent>(this), autoPlay,
                 showStopped](const TuneLoader::Outcome& outcome)
                {
                    juce::MessageManager::callAsync(
                        [safeThis, outcome, autoPlay, showStopped]
                        {
                            if (safeThis != nullptr)
                                safeThis->tuneOpened(outcome, autoPlay, showStopped);
                        });
                });
}

void MainContentComponent::tuneOpened(const TuneLoader::Outcome& outcome, bool autoPlay, bool showStopped)
{
    // A newer file was chosen meanwhile: its own outcome follows.
    if (outcome.status == VgmFile::LoadStatus::cancelled)
        return;
    // A file that does not load leaves the old tune, its position, its pack and the transport as they were.
    if (!outcome.ok())
    {
        display.showAlert("Cannot open this file!", 3000);
        packPlayer.resumeFollowing();
        return;
    }
    packPlayer.forgetPack();
    showNewTune(autoPlay, showStopped);
}

void MainContentComponent::showNewTune(bool autoPlay, bool showStopped)
{
    // The new tune already plays from its start when the old one was playing.
    const bool wasPlaying = engine.isPlaying();
    ++tracksLoaded;
    showTrackLine();
    if (wasPlaying)
        display.setMode(Playback);
    display.updateTitle();
    if (showStopped)
        display.setStatus("stopped");
    if (wasPlaying || autoPlay)
        play();
    else
    {
        display.updateTimes();
        display.updateTimeBar();
    }
    announceStateChange();
}

// ---- Transport ----------------------------------------------------------------------------------------

void MainContentComponent::play()
{
    if (!engine.hasTune())
    {
        openFileChooser(true);
        return;
    }
    if (wantsAudioDevice && !hasAudioDevice())
    {
        // Nothing would pull the tune along: the panel would claim to play at 00:00:000 for ever.
        engine.setPlaying(false);
        display.setStatus("stopped");
        display.updateTimes();
        display.updateTimeBar();
        display.showAlert("No audio output device!", 3000);
        return;
    }
    // A tune that has played to its end (or a pack's last track to its fade's end) starts again from the top.
    if (engine.isFinished() || engine.hasTrackEnded())
        engine.rewind();
    engine.setPlaying(true);
    pauseButton->setToggleState(false, juce::sendNotification); // resumes when it was paused
    display.setStatus("playing");
    startTicking();
    announceStateChange();
}

void MainContentComponent::stop()
{
    if (!engine.hasTune())
        return;
    // The first stop halts where it is; a stop while stopped goes back to the start.
    if (!engine.isPlaying())
        engine.rewind();
    haltTransport();
}

void MainContentComponent::haltTransport()
{
    engine.setPaused(false);
    display.setMode(Playback);
    engine.setPlaying(false);
    pauseButton->setToggleState(false, juce::sendNotification);
    stopTicking();
    display.setStatus("stopped");
    display.updateTimes();
    display.updateTimeBar();
    announceStateChange();
}

void MainContentComponent::togglePause()
{
    if (!engine.isPlaying())
    {
        pauseButton->setToggleState(false, juce::dontSendNotification);
        return;
    }
    const bool paused = pauseButton->getToggleState();
    engine.setPaused(paused);
    announceStateChange();
    if (!paused)
    {
        display.setMode(Playback);
        display.setStatus("playing");
        return;
    }
    display.setStatus("paused");
    display.setMode(PatchFormat);
    // The six FM voices as they sound now, written for dragging out of their scopes.
    auto* exporter = PatchExporter::getInstance();
    exporter->ymChip = &engine.getYmChip();
    const auto written = exporter->writePatches();
    for (int channel = 0; channel < PatchExporter::numVoices; ++channel)
        mixer.getStrip(channel).getScope().setPatchBasePath(written[size_t(channel)]);
}

void MainContentComponent::onRepaintBeat()
{
    if (!ticking)
        return;
    // Beats come at the screen's refresh, at most 25 a second (DesktopScale::capRepaintRate): a tick
    // takes the first beat within 8 ms of its time, so each beat is a tick (a 24 Hz screen gives 24).
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    if (nowMs - lastTickMs < 1000.0 / refreshRate - 8.0)
        return;
    lastTickMs = nowMs;
    displayTick(isWindowInSight());
}

bool MainContentComponent::isWindowInSight()
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    auto* peer = getPeer();
    if (peer == nullptr)
        return false;
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    if (sightCheck.isDue(nowMs))
        sightCheck.answer(peer->isMinimised(), nowMs);
    return !sightCheck.isMinimised();
}

void MainContentComponent::displayTick(bool inSight)
{
    packPlayer.poll();
    mixer.refreshScopes(inSight);
    // A seek lands on the loader's thread: the panel follows it to the tick after it landed.
    const bool seeking = engine.isSeeking();
    const bool seekLanded = seekWasPending && !seeking;
    seekWasPending = seeking;
    // Out of sight a landed seek is still to be shown: it stays wanted until a tick in sight.
    timesWanted = timesWanted || engine.isPlaying() || seeking || seekLanded;
    if (timesWanted && inSight)
    {
        display.updateTimes(); // a track that ends counts to its real end: intro, every pass, the fade
        display.updateTimeBar();
        timesWanted = false;
    }
    if (!engine.isPlaying() && !seeking && !timesWanted)
        stopTicking(); // stopped: a landed seek was the last thing to show
    if (engine.isFinished() && !engine.tracksEnd())
        stop();
    announceStateChange(); // the position moved; a pack may have gone on to its next track
}

// ---- Packs --------------------------------------------------------------------------------------------

void MainContentComponent::nextTrack()
{
    packPlayer.next();
}

void MainContentComponent::previousTrack()
{
    packPlayer.previous();
    display.updateTimes();
    display.updateTimeBar();
}

void MainContentComponent::cyclePlayMode()
{
    packPlayer.cyclePlayMode();
    showTrackLine();
    saveSettings();
}

void MainContentComponent::seekBy(double seconds)
{
    if (!engine.hasTune())
        return;
    // From where the last seek is going, so that a held key keeps moving; the replay runs on the loader's thread.
    const double from = engine.isSeeking() ? engine.getSeekTarget() : engine.getTrackElapsed();
    loader.seek(juce::jlimit(0.0, engine.getTrackLength(), from + seconds));
    display.updateTimeBar();
    followSeek();
}

void MainContentComponent::mediaSetLoopMode(LoopMode mode)
{
    // clang-format off
    const PackQueue::PlayMode modes[] = { PackQueue::PlayMode::pack,          // none: the pack once
                                          PackQueue::PlayMode::loopForever,   // track
                                          PackQueue::PlayMode::repeatPack };  // playlist
    // clang-format on
    packPlayer.setPlayMode(modes[int(mode)]);
    showTrackLine();
}

void MainContentComponent::showTrackLine()
{
    display.setTrackLine(packPlayer.getTrackLine());
    display.setPlayModeText(PackQueue::modeNames()[int(packPlayer.getPlayMode())]);
    announceStateChange();
}

void MainContentComponent::saveSettings()
{
    if (settings == nullptr)
        return;
    namespace Keys = PlayerSettingsKeys;
    settings->load(); // other parts of the program keep their keys in the same file (zoom)
    settings->setNumber(Keys::volume, volumeKnob->getValue());
    settings->setNumber(Keys::speed, speedKnob->getValue());
    packPlayer.storeIn(*settings);
    if (const auto error = settings->save(); error.isNotEmpty())
        std::fprintf(stderr, "Kelvane: settings not saved: %s\n", error.toRawUTF8());
}
