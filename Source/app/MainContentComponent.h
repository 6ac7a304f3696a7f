#pragma once

#include "app/MediaPlayerControls.h"
#include "app/PackPlayer.h"
#include "engine/TuneLoader.h"
#include "settings/SettingsFile.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/Display.h"
#include "ui/FilmStripButton.h"
#include "ui/FilmStripKnob.h"
#include "ui/Mixer.h"

#include <juce_audio_utils/juce_audio_utils.h>

class PlaybackEngine;

/**
    When the panel asks the X server whether its window is minimised (a round trip on the display
    connection, a tenth of the message thread's work when asked on every display tick). The answer
    is kept for half a second; a window that comes back is painted (exposed) before its first tick in
    sight, and a paint while it counted as out of sight asks again at once. Between the answers the
    window's own flags (hidden, closed) are read without asking.
*/
struct SightCheck
{
    static constexpr double answerKeptMs = 500.0;

    /** Whether the server is to be asked at `nowMs`. */
    bool isDue(double nowMs) const noexcept
    {
        return !asked || nowMs - askedMs >= answerKeptMs || (minimised && paintedSince);
    }
    void answer(bool isMinimised, double nowMs) noexcept
    {
        asked = true;
        minimised = isMinimised;
        askedMs = nowMs;
        paintedSince = false;
    }
    void painted() noexcept { paintedSince = true; }
    bool isMinimised() const noexcept { return minimised; }

private:
    bool asked = false, minimised = false, paintedSince = false;
    double askedMs = 0.0;
};

/**
    The front panel and the program's audio source. It owns the mixer, the LCD display, the five
    transport buttons and the speed and volume knobs over the panel picture; it opens the audio
    device and feeds it from the playback engine; it runs the transport (open by chooser, drop or
    "open:" message, play, pause with the patch snapshots, stop, and the display refresh of about
    25 times a second);
    F1-F10 mute and Shift+F1-F10 solo the mixer's channels.
*/
class MainContentComponent : public juce::AudioAppComponent,
                             public juce::Button::Listener,
                             public juce::Slider::Listener,
                             public juce::ActionListener,
                             public juce::FileDragAndDropTarget,
                             public juce::KeyListener,
                             public MediaPlayerControls
{
public:
    static constexpr int panelWidth = 431;
    static constexpr int panelHeight = 241;
    static constexpr int refreshRate = 25; // display ticks per second while playing

    /** openAudioDevice false: no device is opened (tests, headless use). */
    explicit MainContentComponent(bool openAudioDevice = true);
    ~MainContentComponent() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void actionListenerCallback(const juce::String& message) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    /** One display refresh: the scopes, the times and bar, a pack's hand-over, the end of the tune.
        `inSight` false (the window hidden or minimised): the tune moves on as always but nothing is
        drawn, and the ticks go on until a tick in sight has shown what the last one left. */
    void displayTick(bool inSight);
    /** Whether display ticks run (while playing, and until a seek lands). */
    bool isTicking() const noexcept { return ticking; }
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    // Transport (message thread).
    void openFileChooser(bool autoPlay);
    void play();
    void stop();
    void togglePause();
    /** Space: plays when stopped, otherwise pauses or resumes. */
    void togglePlayPause();
    /**
        Loads a file into the engine on the loader's job thread, keeping the transport state: the
        current tune plays on until the new one is ready and swapped in, then the panel shows it.
        A file that cannot be loaded (missing, unreadable, not a regular file, not a log, no
        playable data) shows "Cannot open this file!" and leaves the current tune as it was. Every
        way of opening (start-up, chooser, drop, a second launch) comes through here.
    */
    void openFile(const juce::File& file, bool autoPlay, bool showStopped);

    /** The job thread of loads and seeks (tests wait on it). */
    TuneLoader& getTuneLoader() noexcept { return loader; }

    // Packs (message thread): the keys, the LCD's play mode button and the media controls call these.
    /** The next track of the pack; nothing on the last one unless the pack repeats. */
    void nextTrack();
    /** The track before within the first 3 s of this one, otherwise this one from its start. */
    void previousTrack();
    /** loop → pack → repeat → loop, shown on the LCD. */
    void cyclePlayMode();
    PackPlayer& getPackPlayer() noexcept { return packPlayer; }
    /** Started without a file: opens the pack played last at its track, ready to play. */
    void openLastPack();
    /** Seeks by `seconds` (negative: back) within the tune, as the ←/→ keys do. */
    void seekBy(double seconds);

    /** The speed a knob position means: 0.5-1.0 as it is, above the middle 4/3 of it (1.33-2.0). */
    static double speedForKnob(double knobValue) noexcept;

    // The desktop's media controls (message thread).
    MediaPlayerState getMediaPlayerState() const override;
    void mediaPlay() override;
    void mediaPause() override;
    void mediaStop() override;
    void mediaNext() override { nextTrack(); }
    void mediaPrevious() override { previousTrack(); }
    void mediaSetPosition(double playSeconds) override;
    void mediaSetVolume(double volume) override;
    void mediaSetRate(double rate) override;
    void mediaSetLoopMode(LoopMode mode) override;
    void mediaOpen(const juce::File& file) override;
    void mediaRaise() override;
    void mediaQuit() override;

    Display& getDisplay() noexcept { return display; }
    Mixer& getMixer() noexcept { return mixer; }
    FilmStripKnob& getVolumeKnob() noexcept { return *volumeKnob; }
    FilmStripKnob& getSpeedKnob() noexcept { return *speedKnob; }
    juce::Button& getPauseButton() noexcept { return *pauseButton; }
    /** Whether the audio device opened (false: no output device; playback is silent). */
    bool hasAudioDevice() const;

private:
    bool seekWasPending = false; // a seek was asked for and had not landed at the last display tick
    /** Stops the transport where it is: not paused, not playing, playback screen, "stopped". */
    void haltTransport();
    /** A load finished (message thread). */
    void tuneOpened(const TuneLoader::Outcome& outcome, bool autoPlay, bool showStopped);
    /** A new tune plays (a file, or a pack's track the user asked for): the panel shows it. */
    void showNewTune(bool autoPlay, bool showStopped);

    PlaybackEngine& engine;
    const bool wantsAudioDevice; // false in tests: they pull the audio themselves
    CustomLookAndFeel lookAndFeel;
    std::unique_ptr<FilmStripKnob> volumeKnob;
    std::unique_ptr<FilmStripKnob> speedKnob;
    std::unique_ptr<FilmStripButton> openButton, exportButton, playButton, pauseButton, stopButton;
    std::unique_ptr<FilmStripButton> previousButton, nextButton;
    Mixer mixer;
    Display display;
    std::unique_ptr<juce::FileChooser> chooser;
    void showTrackLine();
    void saveSettings();
    PackPlayer packPlayer;
    std::unique_ptr<SettingsFile> settings; // only for a panel with an audio device (the program)
    int tracksLoaded = 0; // loads since the panel opened: each is a new track to the media controls

    // Render buffers for devices with fewer than two outputs (allocated off the audio thread).
    std::vector<float> scratchLeft, scratchRight;

    TuneLoader loader{engine}; // its thread stops before anything it reports to goes away

    // The display ticks on the framework's repaint beat (the screen's refresh), at most refreshRate
    // times a second. The framework keeps that beat going for every window anyway; a timer of our
    // own would wake its timer thread and the message thread 25 more times a second.
    void startTicking() noexcept { ticking = true; }
    /** A seek was asked for: the ticks run until it has landed and been shown, also when stopped. */
    void followSeek() noexcept
    {
        seekWasPending = true;
        startTicking();
    }
    void stopTicking() noexcept { ticking = false; }
    void onRepaintBeat();
    /** Whether the window is in sight, as the display tick needs to know (see SightCheck). */
    bool isWindowInSight();
    bool ticking = false;
    SightCheck sightCheck;
    bool timesWanted = false; // the times and bar have moved since a tick in sight last showed them
    double lastTickMs = 0.0;
    juce::VBlankAttachment repaintBeat{this, [this] { onRepaintBeat(); }}; // last: detaches first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainContentComponent)
};
