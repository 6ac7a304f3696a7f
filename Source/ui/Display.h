#pragma once

#include "export/ExportController.h"
#include "patch/PatchBankJob.h"
#include "ui/LCDAlert.h"
#include "ui/LCDButton.h"
#include "ui/LCDProgressBar.h"
#include "ui/LcdText.h"
#include "ui/TimeBar.h"
#include "ui/Volume.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PlaybackEngine;

enum DisplayMode
{
    Playback = 0,
    ExportSettings = 1,
    Intro = 2,
    PatchFormat = 3
};

/**
    The LCD panel in the middle of the front panel. It shows, by turns, the playback screen (game
    and author, title, elapsed and remaining time, seek bar, status, speed, volume wedge), the
    export settings screen (format, rate, bit depth, layout, destination, export and cancel, with a
    progress bar during an export), the patch format screen while paused (with the "bank" button
    that writes every FM voice of the tune), and the intro at start.

    Exports run in its export controller: when export is pressed the display reads its choices
    and hands them to the controller with the playback engine's tune and tuning; the choices are
    disabled while the export runs, so the screen always shows what is being written. The
    controller's messages become the progress bar and the alerts (with the loudness measured).
    Message thread only.
*/
class Display : public juce::Component,
                public juce::ActionListener,
                public juce::ActionBroadcaster,
                public juce::Button::Listener,
                private juce::Timer
{
public:
    static constexpr int introFrameCount = 61;
    static constexpr int introFrameWidth = 420;
    static constexpr int introFrameHeight = 66;
    static constexpr int introIntervalMs = 60;

    Display();
    explicit Display(PlaybackEngine& playbackEngine);
    ~Display() override;

    void setMode(int newMode);
    int getMode() const noexcept { return mode; }
    void setStatus(const juce::String& text);
    void setSpeed(double speed);
    void setElapsedTime(double seconds);
    void setRemainingTime(double seconds);
    void updateTimes();
    void updateTimeBar();
    void updateTitle();
    /** The track line under the title: "03/12 Sonic 2" while a pack plays, empty otherwise. */
    void setTrackLine(const juce::String& text);
    /** The play mode button's text ("loop", "pack", "repeat"). */
    void setPlayModeText(const juce::String& text);
    /** Called when the play mode button is clicked. */
    std::function<void()> onPlayModeClicked;
    /** Shows an alert over the panel (also for the application's own messages). */
    void showAlert(const juce::String& text, int timeoutMs, const juce::String& dismissMessage = {});

    /** "mm:ss:mmm" (elapsed) or "-mm:ss:mmm" (remaining); minutes are not wrapped at 60. */
    static juce::String formatTime(double seconds, bool remaining);

    /** The chosen export folder: shown on the browse button, read when an export starts. */
    void setDestinationFolder(const juce::String& folder);
    const juce::String& getDestination() const noexcept { return destination; }
    /** Starts an export with the current choices, as the export button does. */
    void startExport();
    /** Whether an export is running (the export button does nothing then). */
    bool isExporting() const;

    /**
        Runs a seek of the time bar to `seconds` (the player gives it to its job thread; the bar's
        pending marker shows until the engine is at the target). Unset: the engine seeks on the
        calling thread.
    */
    std::function<void(double seconds)> onSeek;
    /** The patch format chosen on the pause screen (PatchExporter::repatch or ::dmp). */
    std::function<void(int patchFormat)> onPatchFormatChosen;

    /**
        Writes the patch bank of the pack playing (currentPack), else of the loaded tune, into
        "<pack or tune> - bank" in `folder`, on a job thread; the bank button shows its progress.
    */
    void startPatchBank(const juce::File& folder);
    /** The pack playing, for its bank; unset or null: the loaded tune alone. */
    std::function<std::shared_ptr<const Pack>()> currentPack;
    /** Whether a patch bank is being written (its button shows the progress then). */
    bool isWritingPatchBank() const;

    Volume& getVolume() noexcept { return volume; }
    TimeBar& getTimeBar() noexcept { return timeBar; }
    LCDAlert& getAlert() noexcept { return alert; }
    LCDProgressBar& getProgressBar() noexcept { return progressBar; }
    Renderer& getRenderer() noexcept { return exportController.getRenderer(); }
    ExportController& getExportController() noexcept { return exportController; }
    /** The choices the export screen shows now. */
    ExportChoices readChoices() const;
    int getIntroFrame() const noexcept { return introFrame; }
    /** The label or button of the panel with this component name (e.g. "statusLabel", "wavButton"). */
    juce::Component* findPart(const juce::String& name) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}

    /** One intro tick (public so that tests can step the animation). */
    void timerCallback() override;

private:
    friend struct DisplayTables;
    void chooseDestination();
    void chooseBankFolder();
    void finishPatchBank(const juce::String& message);
    void restoreExportScreen();
    void setChoicesEnabled(bool enabled);
    juce::Array<juce::Component*> groupMembers(int group);

    PlaybackEngine& engine;
    LcdText::LookAndFeel lcdLookAndFeel; // labels on whole pixels
    ExportController exportController;
    int introFrame = 0;
    juce::Font lcdFont;

    juce::Label elapsedLabel, remainingLabel, infoLabel, titleLabel, statusLabel, speedLabel, patchFormatLabel;
    juce::Label trackLabel;
    Volume volume;
    int mode = Playback;
    TimeBar timeBar;
    LCDAlert alert;
    juce::Label formatLabel, sampleRateLabel, bitDepthLabel, channelsLabel, destinationLabel, proceedLabel;
    LCDButton wavButton{"wav"}, aiffButton{"aiff"}, flacButton{"flac"};
    LCDButton rate44Button{"44.1"}, rate48Button{"48"}, rate88Button{"88.2"}, rate96Button{"96"};
    LCDButton bits16Button{"16"}, bits24Button{"24"};
    LCDButton stereoButton{"stereo"}, multiButton{"multi"};
    LCDButton cancelButton{"cancel"}, exportButton{"export"}, browseButton{"browse"};
    LCDButton quillonButton{"Quillon"}, deflemaskButton{"deflemask"}, bankButton{"bank"};
    LCDButton playModeButton{"loop"};
    LCDProgressBar progressBar;
    juce::String destination;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<PatchBankJob> bankJob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Display)
};
