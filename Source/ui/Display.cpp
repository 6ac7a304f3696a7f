/*
 * Builds the panel's LCD display from three tables of member pointers (labels, buttons and export
 * choices), shows one set of groups per mode, and relays clicks and action messages to the
 * playback engine, the export controller and a patch-bank thread. The constructor wires every
 * table entry, setMode() sets visibility from GROUP_VISIBLE, resized() places the components, and
 * readChoices() turns the toggled buttons into ExportChoices when an export starts. One timer
 * serves two uses: the intro animation, which ends by switching to Playback, and the bank button's
 * percentage while a PatchBankJob runs.
 */
#include "ui/Display.h"

#include "engine/PlaybackEngine.h"
#include "patch/PatchExporter.h"
#include "ui/Assets.h"
#include "ui/LcdColours.h"

namespace
{
// Indices into the columns of GROUP_VISIBLE and values of the tables' group fields; numGroups
// sizes each row.
enum Group
{
    tuneInfo,    // game, author, title
    patchFormat, // the patch format heading and its two buttons
    transport,   // times, seek bar, status, speed
    exportSetup, // the export headings and buttons
    volumeWedge,
    // Hidden in every mode by the table: setMode() and startExport() show the progress bar by
    // hand.
    progress,
    numGroups
};

// Which groups each mode shows, indexed by DisplayMode.
// clang-format off
constexpr bool GROUP_VISIBLE[4][numGroups] = {
    //               tuneInfo patchFormat transport exportSetup volume progress
    /* Playback */       { true,  false, true,  false, true,  false },
    /* ExportSettings */ { false, false, false, true,  false, false },
    /* Intro */          { false, false, false, false, false, false },
    /* PatchFormat */    { false, true,  true,  false, true,  false },
};

// clang-format on
} // namespace

// The private members are reached through these tables, so they are defined inside the class scope.
struct DisplayTables
{
    struct LabelEntry
    {
        // A pointer to a Display member, so one static table serves any instance through this->*.
        juce::Label Display::*label;
        const char* name;
        const char* text;
        int group;
        juce::Justification justification;
    };

    struct ButtonEntry
    {
        LCDButton Display::*button;
        const char* name;
        int group;
        int radioGroup; // 0: a plain push button
        // Toggled without notification at construction; each radio group has exactly one entry
        // marked, which gives WAV, 48000, 16 bits, stereo and the first patch format.
        bool onAtStart;
        // Panel pixels inside the display, applied unchanged by resized().
        juce::Rectangle<int> bounds;
    };

    /** An export choice: its button and what it sets when the button is on. */
    struct ChoiceEntry
    {
        LCDButton Display::*button;
        // Each captureless lambda in CHOICES converts to this plain function pointer.
        void (*apply)(ExportChoices&);
    };

    static const LabelEntry LABELS[];
    static const ButtonEntry BUTTONS[];
    static const ChoiceEntry CHOICES[];
};

// clang-format off
const DisplayTables::LabelEntry DisplayTables::LABELS[] = {
    { &Display::elapsedLabel,     "elapsedLabel",     "00:00:000",  transport,   juce::Justification::left },
    { &Display::remainingLabel,   "remainingLabel",   "-00:00:000", transport,   juce::Justification::left },
    { &Display::infoLabel,        "infoLabel",        "",           tuneInfo,    juce::Justification::horizontallyCentred },
    { &Display::titleLabel,       "titleLabel",       "",           tuneInfo,    juce::Justification::horizontallyCentred },
    { &Display::statusLabel,      "statusLabel",      "STOPPED",    transport,   juce::Justification::horizontallyCentred },
    { &Display::speedLabel,       "speedLabel",       "x1.00",      transport,   juce::Justification::left },
    { &Display::trackLabel,       "trackLabel",       "",           transport,   juce::Justification::left },
    { &Display::patchFormatLabel, "patchFormatLabel", "PATCH DRAG'N'DROP EXPORT FORMAT", patchFormat, juce::Justification::horizontallyCentred },
    { &Display::formatLabel,      "formatLabel",      "FORMAT",     exportSetup, juce::Justification::centred },
    { &Display::sampleRateLabel,  "sampleRateLabel",  "SAMPLERATE", exportSetup, juce::Justification::centred },
    { &Display::bitDepthLabel,    "bitDepthLabel",    "BITDEPTH",   exportSetup, juce::Justification::centred },
    { &Display::channelsLabel,    "channelsLabel",    "CHANNELS",   exportSetup, juce::Justification::centred },
    { &Display::destinationLabel, "destinationLabel", "DESTINATION", exportSetup, juce::Justification::centred },
    { &Display::proceedLabel,     "proceedLabel",     "PROCEED",    exportSetup, juce::Justification::centred },
};

// Radio groups: 1 format, 2 sample rate, 3 bit depth, 4 channels, 5 patch format. Cancel, export,
// browse, bank and play mode are plain push buttons.
const DisplayTables::ButtonEntry DisplayTables::BUTTONS[] = {
    { &Display::wavButton,       "wavButton",       exportSetup, 1, true,  { 6,   16, 28, 13 } },
    { &Display::aiffButton,      "aiffButton",      exportSetup, 1, false, { 35,  16, 28, 13 } },
    { &Display::flacButton,      "flacButton",      exportSetup, 1, false, { 64,  16, 28, 13 } },
    { &Display::rate44Button,    "rate44Button",    exportSetup, 2, false, { 102, 16, 28, 13 } },
    { &Display::rate48Button,    "rate48Button",    exportSetup, 2, true,  { 131, 16, 28, 13 } },
    { &Display::rate88Button,    "rate88Button",    exportSetup, 2, false, { 160, 16, 28, 13 } },
    { &Display::rate96Button,    "rate96Button",    exportSetup, 2, false, { 189, 16, 28, 13 } },
    { &Display::bits16Button,    "bits16Button",    exportSetup, 3, true,  { 226, 16, 26, 13 } },
    { &Display::bits24Button,    "bits24Button",    exportSetup, 3, false, { 253, 16, 26, 13 } },
    { &Display::stereoButton,    "stereoButton",    exportSetup, 4, true,  { 288, 16, 62, 13 } },
    { &Display::multiButton,     "multiButton",     exportSetup, 4, false, { 351, 16, 62, 13 } },
    { &Display::cancelButton,    "cancelButton",    exportSetup, 0, false, { 351, 46, 62, 13 } },
    { &Display::exportButton,    "exportButton",    exportSetup, 0, false, { 288, 46, 62, 13 } },
    { &Display::browseButton,    "browseButton",    exportSetup, 0, false, { 6,   46, 273, 13 } },
    { &Display::quillonButton,   "quillonButton",   patchFormat, 5, true,  { 138, 17, 70, 16 } },
    { &Display::deflemaskButton, "deflemaskButton", patchFormat, 5, false, { 212, 17, 70, 16 } },
    { &Display::bankButton,      "bankButton",      patchFormat, 0, false, { 300, 17, 52, 16 } },
    { &Display::playModeButton,  "playModeButton",  transport,   0, false, { 351, 50, 62, 13 } },
};

// Only the export radio buttons appear here, so the toggled one in each group writes its field;
// the patch-format pair is reported through buttonClicked() instead.
const DisplayTables::ChoiceEntry DisplayTables::CHOICES[] = {
    { &Display::wavButton,    [](ExportChoices& c) { c.format = ExportOutputs::wav; } },
    { &Display::aiffButton,   [](ExportChoices& c) { c.format = ExportOutputs::aiff; } },
    { &Display::flacButton,   [](ExportChoices& c) { c.format = ExportOutputs::flac; } },
    { &Display::stereoButton, [](ExportChoices& c) { c.multiTrack = false; } },
    { &Display::multiButton,  [](ExportChoices& c) { c.multiTrack = true; } },
    { &Display::rate44Button, [](ExportChoices& c) { c.sampleRate = 44100; } },
    { &Display::rate48Button, [](ExportChoices& c) { c.sampleRate = 48000; } },
    { &Display::rate88Button, [](ExportChoices& c) { c.sampleRate = 88200; } },
    { &Display::rate96Button, [](ExportChoices& c) { c.sampleRate = 96000; } },
    { &Display::bits16Button, [](ExportChoices& c) { c.bitDepth = 16; } },
    { &Display::bits24Button, [](ExportChoices& c) { c.bitDepth = 24; } },
};
// clang-format on

Display::Display() : Display(PlaybackEngine::getInstance()) {}

// Every label and button is made visible here, and the closing setMode(Intro) then hides all
// groups, since the Intro row is all false, and starts the intro timer.
Display::Display(PlaybackEngine& playbackEngine) : engine(playbackEngine), lcdFont(Assets::lcdFont())
{
    for (const auto& entry : DisplayTables::LABELS)
    {
        juce::Label& label = this->*entry.label;
        label.setName(entry.name);
        label.setText(entry.text, juce::dontSendNotification);
        label.setFont(lcdFont);
        label.setColour(juce::Label::textColourId, LcdColours::ink);
        label.setJustificationType(entry.justification);
        addAndMakeVisible(label);
    }
    // Set after the loop so the title overrides the LCD face that every label received.
    titleLabel.setFont(Assets::titleFont());
    browseButton.setKeepsEndWhenCut(true);
    addAndMakeVisible(volume);
    addAndMakeVisible(timeBar);
    for (const auto& entry : DisplayTables::BUTTONS)
    {
        LCDButton& button = this->*entry.button;
        button.setName(entry.name);
        // Only radio entries toggle on click; push buttons stay momentary.
        if (entry.radioGroup != 0)
        {
            button.setClickingTogglesState(true);
            button.setRadioGroupId(entry.radioGroup);
        }
        // Sends no notification, so buttonClicked() does not run during construction.
        if (entry.onAtStart)
            button.setToggleState(true, juce::dontSendNotification);
        button.addListener(this);
        addAndMakeVisible(button);
    }
    volume.setName("volume");
    timeBar.setName("timeBar");
    progressBar.setName("progressBar");
    alert.setName("alert");
    // Added hidden: the progress bar and the alert appear only when an export or an alert shows
    // them.
    addChildComponent(progressBar);
    addChildComponent(alert);

    // Child components without a look and feel of their own draw with this one.
    setLookAndFeel(&lcdLookAndFeel);
    timeBar.addActionListener(this);
    exportController.addActionListener(this);
    alert.addActionListener(this);
    setMode(Intro);
}

Display::~Display()
{
    // Stopped first, so no tick reads bankJob while it is being reset.
    stopTimer();
    bankJob = nullptr; // stops a bank being written; its last message finds no display
    // Cleared before lcdLookAndFeel is destroyed, since JUCE asserts when a look and feel still in
    // use is deleted.
    setLookAndFeel(nullptr);
    exportController.removeActionListener(this);
    alert.removeActionListener(this);
    timeBar.removeActionListener(this);
}

// Collects one group's components from both tables plus the three members outside them: the time
// bar, the volume and the progress bar. The alert belongs to no group, so setMode() never hides
// it.
juce::Array<juce::Component*> Display::groupMembers(int group)
{
    juce::Array<juce::Component*> members;
    for (const auto& entry : DisplayTables::LABELS)
        if (entry.group == group)
            members.add(&(this->*entry.label));
    for (const auto& entry : DisplayTables::BUTTONS)
        if (entry.group == group)
            members.add(&(this->*entry.button));
    if (group == transport)
        members.add(&timeBar);
    if (group == volumeWedge)
        members.add(&volume);
    if (group == progress)
        members.add(&progressBar);
    return members;
}

// A linear search of direct children by the names set in the constructor; it returns nullptr when
// none matches.
juce::Component* Display::findPart(const juce::String& name) const
{
    for (auto* child : getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

void Display::setMode(int newMode)
{
    // Rejects values outside Playback..PatchFormat, so only rows of GROUP_VISIBLE are read.
    if (newMode < Playback || newMode > PatchFormat)
        return;
    // Export settings need a loaded tune; otherwise the mode stays as it was and an alert shows
    // for 3 s.
    if (newMode == ExportSettings && !engine.hasTune())
    {
        showAlert("Please, open a VGM/VGZ file first!", 3000);
        return;
    }
    mode = newMode;
    // Every grouped component is set, so the result depends only on the new mode and not on the
    // old one.
    for (int group = 0; group < numGroups; ++group)
        for (auto* member : groupMembers(group))
            member->setVisible(GROUP_VISIBLE[mode][group]);

    // An export still running keeps its progress bar in the browse button's place.
    if (mode == ExportSettings && isExporting())
    {
        // Overrides the table for this case: the progress bar sits in the browse button's place.
        browseButton.setVisible(false);
        progressBar.setVisible(true);
    }
    if (mode == Intro)
    {
        // Restarts the animation from frame 0 each time Intro is entered.
        introFrame = 0;
        startTimer(introIntervalMs);
    }
    repaint();
}

void Display::setStatus(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
}

void Display::setSpeed(double speed)
{
    // Two decimals, e.g. 0.75 shows as x0.75.
    speedLabel.setText("x" + juce::String(speed, 2), juce::dontSendNotification);
}

juce::String Display::formatTime(double seconds, bool remaining)
{
    // Times are never negative on the panel; a position past the end shows as zero.
    const double t = std::isfinite(seconds) ? juce::jmax(0.0, seconds) : 0.0;
    // Example: 125.0456 s gives minutes 2, whole 125 and milliseconds 45 (truncated), then 125 %
    // 60 = 5, so the text is 02:05:045.
    const auto minutes = (unsigned int)(t / 60.0);
    const auto whole = (unsigned int)t;
    const auto milliseconds = (unsigned int)((t - whole) * 1000.0);
    // Written by hand: the panel shows two times on every tick, and a printf-style format took
    // about a tenth of the message thread's work.
    char text[24];
    // Filled backwards from the end. The worst case is 10 minute digits, 2 second digits, 3
    // millisecond digits, two colons and a sign, which is 18 of the 24 bytes.
    char* end = text + sizeof(text);
    char* c = end;
    auto digits = [&c](unsigned int value, int count)
    {
        // Writes at least count digits, zero-padded, and more when the value needs them: 125
        // minutes writes 125, not 25.
        for (int i = 0; i < count || value > 0; ++i, value /= 10)
            *--c = char('0' + value % 10);
    };
    digits(milliseconds, 3);
    *--c = ':';
    digits(whole % 60, 2);
    *--c = ':';
    digits(minutes, 2);
    if (remaining)
        *--c = '-';
    // The length is passed, so the buffer needs no terminating NUL.
    return juce::String(c, (size_t)(end - c));
}

void Display::setElapsedTime(double seconds)
{
    elapsedLabel.setText(formatTime(seconds, false), juce::dontSendNotification);
}

void Display::setRemainingTime(double seconds)
{
    remainingLabel.setText(formatTime(seconds, true), juce::dontSendNotification);
}

void Display::updateTimes()
{
    // On the track's own scale: to its real end (intro, passes, fade) while a pack's tracks end.
    const double position = engine.getTrackElapsed();
    setElapsedTime(position);
    setRemainingTime(juce::jmax(0.0, engine.getTrackLength() - position));
}

void Display::updateTimeBar()
{
    const double length = engine.getTrackLength();
    const bool seeking = engine.isSeeking();
    // During a pending seek the bar shows the target, so it does not jump back to the old position
    // while the engine catches up.
    const double x = seeking ? engine.getSeekTarget() : engine.getTrackElapsed();
    // A zero length parks the bar at 0 instead of dividing by zero.
    timeBar.setPlayPosition(length > 0.0 ? (float)(x / length) : 0.0f);
    if (!seeking)
        timeBar.clearSeekPending();
}

void Display::setTrackLine(const juce::String& text)
{
    trackLabel.setText(text, juce::dontSendNotification);
}

void Display::setPlayModeText(const juce::String& text)
{
    playModeButton.setButtonText(text);
}

void Display::updateTitle()
{
    const auto game = engine.getGame().trim(), author = engine.getAuthor().trim(), title = engine.getTitle().trim();
    // Example: game "A" with an empty author gives "A" with no dash; the dash appears only when
    // both are present.
    const auto separator = game.isNotEmpty() && author.isNotEmpty() ? " - " : "";
    infoLabel.setText(game + separator + author, juce::dontSendNotification);
    // An untagged log is known by its file name.
    titleLabel.setText(title.isNotEmpty() ? title : engine.getFile().getFileName(), juce::dontSendNotification);
}

void Display::showAlert(const juce::String& text, int timeoutMs, const juce::String& dismissMessage)
{
    alert.show(text, timeoutMs, dismissMessage);
}

bool Display::isExporting() const
{
    return exportController.isExporting();
}

void Display::setDestinationFolder(const juce::String& folder)
{
    destination = folder;
    // The LCD face has capitals only: a path is shown in the title's face, as it is spelled.
    browseButton.setButtonText(folder.isEmpty() ? juce::String("browse") : folder);
    if (folder.isEmpty())
        browseButton.setFont(lcdFont, juce::Justification::horizontallyCentred);
    else
        browseButton.setFont(Assets::titleFont().withHeight(10.0f), juce::Justification::centred);
}

ExportChoices Display::readChoices() const
{
    // Starts from ExportChoices' own defaults, and each toggled choice overwrites its field; the
    // radio groups leave one button on per field.
    ExportChoices choices;
    choices.destination = destination;
    for (const auto& choice : DisplayTables::CHOICES)
        if ((this->*choice.button).getToggleState())
            choice.apply(choices);
    return choices;
}

void Display::setChoicesEnabled(bool enabled)
{
    for (const auto& choice : DisplayTables::CHOICES)
        (this->*choice.button).setEnabled(enabled);
    // Browse is disabled along with the choices but is not in CHOICES, because it sets the
    // destination rather than a field.
    browseButton.setEnabled(enabled);
}

void Display::chooseDestination()
{
    // Kept in a member because launchAsync needs the chooser alive until its callback runs; a new
    // dialog replaces the previous chooser.
    chooser = std::make_unique<juce::FileChooser>("Select a destination folder", juce::File(), juce::String());
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [safeThis = juce::Component::SafePointer<Display>(this)](const juce::FileChooser& fc)
                         {
                             // The display may be deleted while the dialog is open.
                             if (safeThis == nullptr)
                                 return;
                             const auto folder = fc.getResult();
                             // A cancelled dialog gives an empty File and leaves the destination
                             // unchanged.
                             if (folder != juce::File())
                                 safeThis->setDestinationFolder(folder.getFullPathName());
                         });
}

void Display::chooseBankFolder()
{
    chooser = std::make_unique<juce::FileChooser>("Select a folder for the patch bank", juce::File(), juce::String());
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [safeThis = juce::Component::SafePointer<Display>(this)](const juce::FileChooser& fc)
                         {
                             const auto folder = fc.getResult();
                             if (safeThis != nullptr && folder != juce::File())
                                 safeThis->startPatchBank(folder);
                         });
}

bool Display::isWritingPatchBank() const
{
    // A finished job stays allocated until the next start replaces it, so a non-null job alone
    // does not mean it is writing.
    return bankJob != nullptr && bankJob->isThreadRunning();
}

void Display::startPatchBank(const juce::File& folder)
{
    // Ignored while a bank is being written, so only one job runs at a time.
    if (isWritingPatchBank())
        return;
    if (!engine.hasTune())
    {
        showAlert("Please, open a VGM/VGZ file first!", 3000);
        return;
    }
    if (!folder.isDirectory())
    {
        showAlert("Please select a destination folder!", 3000);
        return;
    }
    // A pack from the owner's callback takes precedence; without one, the open tune's file is the
    // source.
    auto pack = currentPack ? currentPack() : nullptr;
    auto source = pack != nullptr ? PatchBankJob::packSource(std::move(pack)) : PatchBankJob::tuneSource(engine.getFile());
    bankJob = std::make_unique<PatchBankJob>(std::move(source), folder);
    // The result is posted to the message thread with callAsync, and the SafePointer drops it when
    // the display is gone by then.
    bankJob->onFinished = [safeThis = juce::Component::SafePointer<Display>(this)](const PatchBankJob::Result& result)
    {
        juce::MessageManager::callAsync(
            [safeThis, text = result.message]
            {
                if (safeThis != nullptr)
                    safeThis->finishPatchBank(text);
            });
    };
    bankButton.setEnabled(false);
    bankButton.setButtonText("0%");
    bankJob->startThread();
    startTimer(100); // the button shows the progress
}

void Display::finishPatchBank(const juce::String& message)
{
    bankButton.setEnabled(true);
    bankButton.setButtonText("bank");
    showAlert(message, 3000);
}

void Display::restoreExportScreen()
{
    progressBar.setVisible(false);
    // Browse returns only on the export screen; in other modes the group visibility already hides
    // it.
    browseButton.setVisible(mode == ExportSettings);
}

void Display::startExport()
{
    // The renderer's engine must never be reloaded under a running export.
    if (isExporting())
        return;
    // exists() also rejects a folder that was removed after it was chosen.
    if (destination.isEmpty() || !juce::File(destination).exists())
    {
        showAlert("Please select a destination folder!", 3000);
        return;
    }
    // A non-empty return is an error text; the choices were not disabled yet, so they stay usable.
    if (exportController.start(engine.getFile(), Renderer::readTuning(engine), readChoices()).isNotEmpty())
    {
        restoreExportScreen();
        showAlert("Audio export failed!", 3000);
        return;
    }
    // Disabled at once, not when the controller's message arrives: no click may slip in between.
    setChoicesEnabled(false);
    browseButton.setVisible(false);
    progressBar.setValue(0.0f);
    progressBar.setVisible(true);
}

void Display::actionListenerCallback(const juce::String& message)
{
    if (message == "seek")
    {
        // The drag position is a fraction of the bar, so 0.25 of a 200 s track seeks to 50 s. The
        // owner's onSeek handles it when set; otherwise the engine seeks directly.
        const double target = timeBar.getDragPosition() * engine.getTrackLength();
        if (onSeek)
            onSeek(target);
        else
            engine.seek(target);
    }
    // The value follows the last colon: "progress:0.5" sets the bar to half.
    if (message.startsWith("progress"))
    {
        progressBar.setValue(message.fromLastOccurrenceOf(":", false, false).getFloatValue());
    }
    // Every way an export can end re-enables the choices before the handling below.
    if (message == "exportDone" || message == "exportCanceled" || message.startsWith("exportFailed:"))
        setChoicesEnabled(true);
    if (message == "exportDone")
    {
        progressBar.setValue(1.0f);
        // The loudness measured in the export stays long enough to be read.
        const auto loudness = exportController.describeLastLoudness();
        if (loudness.isEmpty())
            showAlert("Audio export done.", 1500, "exportDoneAlertDismiss");
        else
            showAlert("Audio export done.  " + loudness, 4000, "exportDoneAlertDismiss");
    }
    if (message == "exportCanceled")
    {
        progressBar.setValue(1.0f);
        showAlert("Audio export aborted.", 1500, "exportAlertDismiss");
    }
    if (message.startsWith("exportFailed:"))
    {
        restoreExportScreen();
        showAlert("Audio export failed!", 3000);
    }
    // Only dismissing the done alert returns to playback; the aborted and failed alerts leave the
    // mode as it is.
    if (message == "exportDoneAlertDismiss")
        setMode(Playback);
}

void Display::buttonClicked(juce::Button* button)
{
    // Clicks are routed by comparing the button's identity with each member.
    if (button == &playModeButton)
    {
        if (onPlayModeClicked)
            onPlayModeClicked();
        return;
    }
    if (button == &browseButton)
        return chooseDestination();
    if (button == &exportButton)
        return startExport();
    if (button == &cancelButton)
    {
        // Hides the bar and leaves the export screen without waiting for a message from the
        // controller.
        exportController.cancel();
        progressBar.setVisible(false);
        return setMode(Playback);
    }
    if (button == &bankButton)
        return chooseBankFolder();
    if (button == &quillonButton || button == &deflemaskButton)
    {
        if (onPatchFormatChosen)
            onPatchFormatChosen(button == &quillonButton ? PatchExporter::repatch : PatchExporter::dmp);
        return;
    }
    // The export choices are read when an export starts (readChoices()).
}

void Display::timerCallback()
{
    // Outside Intro the bank job owns the timer, and the timer stops once the job ends; during
    // Intro each tick drives the animation instead.
    if (bankJob != nullptr && mode != Intro)
    {
        if (isWritingPatchBank())
            bankButton.setButtonText(juce::String(juce::roundToInt(bankJob->getProgress() * 100.0)) + "%");
        else
            stopTimer();
        return;
    }
    if (mode != Intro)
        return;
    // At the last frame (introFrameCount - 1) the timer stops and the display switches to
    // playback; otherwise the next frame is shown.
    if (introFrame >= introFrameCount - 1)
    {
        stopTimer();
        setMode(Playback);
    }
    else
    {
        ++introFrame;
    }
    repaint();
}

void Display::paint(juce::Graphics& g)
{
    // Frames are stacked vertically in intro_png: frame n starts at y = n * introFrameHeight and
    // is drawn 1:1 at (2,2) in panel pixels.
    if (mode == Intro)
        Assets::drawArt(g, Assets::art("intro_png"),
                        {0, introFrameHeight * introFrame, introFrameWidth, introFrameHeight},
                        {2, 2, introFrameWidth, introFrameHeight});
}

void Display::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // infoLabel and patchFormatLabel share the top row; the mode decides which one is visible.
    infoLabel.setBounds(0, 0, w, 15);
    patchFormatLabel.setBounds(0, 0, w, 15);
    titleLabel.setBounds(0, 12, w, 21);
    elapsedLabel.setBounds(12, 34, 70, 15);
    remainingLabel.setBounds(w - 70, 34, 70, 15);
    timeBar.setBounds(72, 37, w - 144, 11);
    // The bottom row hangs from the height: at h = 64 it starts at y = 48.
    statusLabel.setBounds(176, h - 16, 70, 15);
    speedLabel.setBounds(274, h - 16, 42, 15);
    trackLabel.setBounds(6, h - 16, 166, 15);
    volume.setBounds(313, h - 13, 26, 9);
    // clang-format off
    formatLabel.setBounds     (6,   2,  88,  14);
    sampleRateLabel.setBounds (102, 2,  117, 14);
    bitDepthLabel.setBounds   (226, 2,  54,  14);
    channelsLabel.setBounds   (288, 2,  127, 14);
    destinationLabel.setBounds(7,   32, 276, 14);
    proceedLabel.setBounds    (288, 32, 126, 14);
    // clang-format on
    for (const auto& entry : DisplayTables::BUTTONS)
        (this->*entry.button).setBounds(entry.bounds);
    // The progress bar takes exactly the browse button's place, which lets the two swap
    // visibility.
    progressBar.setBounds(browseButton.getBounds());
    // The alert covers the display, inset by 12 pixels on each side.
    alert.setBounds(getLocalBounds().reduced(12));
}
