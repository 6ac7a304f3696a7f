/*
 * Tests the LCD display component that sits over a PlaybackEngine. The tests cover its time
 * formatting, the intro animation, the groups each screen mode shows and the guards on the export
 * screen. They also cover how the display reacts to the text messages it receives through
 * actionListenerCallback ("progress:", "exportDone", "exportFailed:", "seek" and others), export
 * runs on the renderer's own thread, patch bank writing and how the destination folder is drawn.
 * Most tests load a tune into the shared engine first, because both the export screen and the
 * patch bank refuse to start without one. Runs on other threads are awaited by polling
 * pumpMessages or by stopping the renderer thread.
 */
#include "UiTestSupport.h"

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"
#include "ui/Assets.h"
#include "ui/Display.h"

using namespace ui_testing;
using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
/** A tune of `seconds` of one held FM note, with tags. */
juce::File writeTune(const TempFolder& temp, const juce::String& name, double seconds)
{
    VgmWriter writer;
    // The wait length is seconds times 44100, so the 2.0 s tune used by most tests waits 88200
    // units, which the display later reports as -00:02:000 remaining.
    writer.ym(0, 0x28, 0xF0).wait((uint32_t)(seconds * 44100.0)).end();
    // Judging by the expectations below, slot 0 becomes the title, slot 2 the game and slot 6 the
    // author.
    writer.gd3({u"Title", u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    return writer.writeTo(temp.file(name));
}

// Fails the test when the named part does not exist, and also returns false then, so a missing
// part never reads as a hidden one.
bool visible(Display& display, const char* part)
{
    auto* component = display.findPart(part);
    EXPECT_NE(component, nullptr) << part;
    return component != nullptr && component->isVisible();
}

struct DisplayTest : ::testing::Test
{
    PlaybackEngine engine;
    Display display{engine};
    TempFolder temp;

    // The tests rely on this size because the time bar and the destination text are laid out from
    // it.
    DisplayTest() { display.setSize(421, 65); }
};
} // namespace

// Minutes are never folded into hours, so 3725.25 s reads 62:05:250 and 6000.5 s grows to three
// minute digits. Remaining times carry a leading minus, and a negative remaining time is clamped
// to -00:00:000.
TEST(DisplayTime, FormatsMinutesSecondsAndMilliseconds)
{
    struct Case
    {
        double seconds;
        bool remaining;
        const char* text;
    };
    for (const Case c :
         {Case{0.0, false, "00:00:000"}, Case{75.5, false, "01:15:500"}, Case{3725.25, false, "62:05:250"},
          Case{180.5, true, "-03:00:500"}, Case{3725.25, true, "-62:05:250"}, Case{-2.0, true, "-00:00:000"},
          Case{6000.5, false, "100:00:500"}})
        EXPECT_EQ(Display::formatTime(c.seconds, c.remaining), c.text) << c.seconds;
}

TEST_F(DisplayTest, StartsWithTheIntroAndEndsItOnThePlaybackScreen)
{
    EXPECT_EQ(display.getMode(), Intro);
    // After introFrameCount - 1 ticks the frame counter must be 60 with the intro still showing;
    // only the next tick switches to Playback.
    for (int tick = 0; tick < Display::introFrameCount - 1; ++tick)
        display.timerCallback();
    EXPECT_EQ(display.getIntroFrame(), 60);
    EXPECT_EQ(display.getMode(), Intro);
    display.timerCallback();
    EXPECT_EQ(display.getMode(), Playback);
}

TEST_F(DisplayTest, EachModeShowsItsGroups)
{
    // A loaded tune is needed, otherwise setMode(ExportSettings) is refused and the case for that
    // screen would check Playback instead.
    engine.loadFile(writeTune(temp, "a.vgm", 2.0));
    struct Case
    {
        int mode;
        bool info, patchHeading, times, exportSetup, volume;
    };
    for (const Case c :
         {Case{Playback, true, false, true, false, true}, Case{ExportSettings, false, false, false, true, false},
          Case{Intro, false, false, false, false, false}, Case{PatchFormat, false, true, true, false, true}})
    {
        display.setMode(c.mode);
        ASSERT_EQ(display.getMode(), c.mode);
        EXPECT_EQ(visible(display, "infoLabel"), c.info) << c.mode;
        EXPECT_EQ(visible(display, "titleLabel"), c.info) << c.mode;
        EXPECT_EQ(visible(display, "patchFormatLabel"), c.patchHeading) << c.mode;
        EXPECT_EQ(visible(display, "deflemaskButton"), c.patchHeading) << c.mode;
        EXPECT_EQ(visible(display, "elapsedLabel"), c.times) << c.mode;
        EXPECT_EQ(visible(display, "timeBar"), c.times) << c.mode;
        EXPECT_EQ(visible(display, "statusLabel"), c.times) << c.mode;
        EXPECT_EQ(visible(display, "wavButton"), c.exportSetup) << c.mode;
        EXPECT_EQ(visible(display, "browseButton"), c.exportSetup) << c.mode;
        EXPECT_EQ(visible(display, "sampleRateLabel"), c.exportSetup) << c.mode;
        EXPECT_EQ(visible(display, "volume"), c.volume) << c.mode;
        // The progress bar stays hidden in every mode; it appears only while an export runs.
        EXPECT_FALSE(visible(display, "progressBar")) << c.mode;
    }
}

TEST_F(DisplayTest, RefusesTheExportScreenWithoutATune)
{
    display.setMode(Playback);
    // With no tune loaded the switch is refused: the mode stays at the previous Playback and an
    // alert explains why.
    display.setMode(ExportSettings);
    EXPECT_EQ(display.getMode(), Playback);
    EXPECT_TRUE(display.getAlert().isVisible());
    EXPECT_EQ(display.getAlert().getText(), "Please, open a VGM/VGZ file first!");
}

TEST_F(DisplayTest, ShowsSpeedTitleAndTimes)
{
    engine.loadFile(writeTune(temp, "a.vgm", 2.0));
    display.updateTitle();
    // Speed is shown as "x" followed by two decimals, e.g. 0.5 becomes x0.50.
    display.setSpeed(0.5);
    auto text = [&](const char* name) { return dynamic_cast<juce::Label*>(display.findPart(name))->getText(); };
    EXPECT_EQ(text("speedLabel"), "x0.50");
    display.setSpeed(2.0);
    EXPECT_EQ(text("speedLabel"), "x2.00");
    // The info line joins the game and author tags with " - ".
    EXPECT_EQ(text("infoLabel"), "Game - Author");
    EXPECT_EQ(text("titleLabel"), "Title");
    // Times are only refreshed on this call; right after loading, elapsed is zero and remaining is
    // the full 2 s.
    display.updateTimes();
    EXPECT_EQ(text("elapsedLabel"), "00:00:000");
    EXPECT_EQ(text("remainingLabel"), "-00:02:000");
}

TEST_F(DisplayTest, ExportNeedsAnExistingDestination)
{
    engine.loadFile(writeTune(temp, "a.vgm", 2.0));
    display.setMode(ExportSettings);
    // Without a destination, the export is refused with an alert and the screen stays on the
    // settings (the browse button is still visible).
    display.startExport();
    EXPECT_EQ(display.getAlert().getText(), "Please select a destination folder!");
    EXPECT_TRUE(visible(display, "browseButton"));
    EXPECT_FALSE(display.isExporting());

    // A folder that does not exist is refused as well, just without checking the alert text.
    display.setDestinationFolder(temp.file("missing").getFullPathName());
    display.startExport();
    EXPECT_FALSE(display.isExporting());
    EXPECT_TRUE(visible(display, "browseButton"));
}

TEST_F(DisplayTest, AFailedExportReturnsToTheExportScreen)
{
    engine.loadFile(writeTune(temp, "a.vgm", 2.0));
    display.setMode(ExportSettings);
    // Puts the screen into the state an export in progress would have, so the failure message has
    // something to undo.
    display.getProgressBar().setVisible(true);
    display.findPart("browseButton")->setVisible(false);
    // The reason after the colon is not shown; the alert gives only the general failure text.
    display.actionListenerCallback("exportFailed:cannot create the file");
    EXPECT_EQ(display.getAlert().getText(), "Audio export failed!");
    EXPECT_TRUE(visible(display, "browseButton"));
    EXPECT_FALSE(visible(display, "progressBar"));
    EXPECT_EQ(display.getMode(), ExportSettings);
}

TEST_F(DisplayTest, RendererMessagesDriveProgressAndAlerts)
{
    engine.loadFile(writeTune(temp, "a.vgm", 2.0));
    display.setMode(ExportSettings);
    // The value after "progress:" is parsed as the bar's fraction.
    display.actionListenerCallback("progress:0.500000");
    EXPECT_FLOAT_EQ(display.getProgressBar().getValue(), 0.5f);
    // A cancel fills the bar and raises an alert whose dismissal message comes back through the
    // same callback.
    display.actionListenerCallback("exportCanceled");
    EXPECT_FLOAT_EQ(display.getProgressBar().getValue(), 1.0f);
    EXPECT_EQ(display.getAlert().getText(), "Audio export aborted.");
    EXPECT_EQ(display.getAlert().getDismissMessage(), "exportAlertDismiss");
    display.actionListenerCallback("exportAlertDismiss");
    EXPECT_EQ(display.getMode(), ExportSettings);

    // A completed export differs from a canceled one: once its alert is dismissed, the display
    // goes back to Playback.
    display.actionListenerCallback("exportDone");
    EXPECT_EQ(display.getAlert().getText(), "Audio export done.");
    display.getAlert().timerCallback(); // the 1.5 s pass: its dismissal returns to playback
    pumpMessages();
    EXPECT_EQ(display.getMode(), Playback);
}

TEST_F(DisplayTest, AnExportRunsWithTheChosenSettingsAndIsNotRestartedWhileItRuns)
{
    // 600 s is long enough for the export to still be running while the test presses buttons; the
    // second, 1 s tune is used to check that the renderer does not reload.
    const auto longTune = writeTune(temp, "long.vgm", 600.0);
    const auto otherTune = writeTune(temp, "other.vgm", 1.0);
    engine.loadFile(longTune);
    display.setMode(ExportSettings);
    display.setDestinationFolder(temp.folder.getFullPathName());
    dynamic_cast<juce::Button*>(display.findPart("flacButton"))->triggerClick();
    // triggerClick is delivered asynchronously in JUCE, so messages must be pumped before the
    // format choice takes effect.
    pumpMessages(10);
    display.startExport();
    ASSERT_TRUE(display.isExporting());
    // FLAC is format 2 in the renderer's numbering (AIFF is 1, as a later test shows).
    EXPECT_EQ(display.getRenderer().getFormat(), 2);
    EXPECT_FALSE(visible(display, "browseButton"));
    EXPECT_TRUE(visible(display, "progressBar"));

    // The renderer loads the tune on its own thread.
    for (int waited = 0; !display.getRenderer().getEngine().hasTune() && waited < 10000; waited += 5)
        juce::Thread::sleep(5);
    // A second press while the first export runs must not reload the renderer's engine.
    engine.loadFile(otherTune);
    // The engine now holds the other tune, but the running export must keep the file it started
    // with.
    display.startExport();
    EXPECT_EQ(display.getRenderer().getEngine().getFile(), longTune);

    // Cancel ends the export and goes straight back to Playback; stopThread then waits up to 10 s
    // for the renderer thread to exit.
    dynamic_cast<juce::Button*>(display.findPart("cancelButton"))->triggerClick();
    pumpMessages(10);
    EXPECT_EQ(display.getMode(), Playback);
    EXPECT_TRUE(display.getRenderer().stopThread(10000));
}

TEST_F(DisplayTest, ExportChoicesCannotChangeWhileAnExportRunsAndApplyToTheNext)
{
    engine.loadFile(writeTune(temp, "long.vgm", 600.0));
    display.setMode(ExportSettings);
    display.setDestinationFolder(temp.folder.getFullPathName());
    auto button = [&](const char* name) { return dynamic_cast<juce::Button*>(display.findPart(name)); };
    button("flacButton")->triggerClick();
    button("rate96Button")->triggerClick();
    pumpMessages(10);
    display.startExport();
    ASSERT_TRUE(display.isExporting());

    // Every choice is disabled: clicks change neither the screen nor the running export.
    for (const char* name :
         {"wavButton", "aiffButton", "flacButton", "rate44Button", "rate48Button", "rate88Button", "rate96Button",
          "bits16Button", "bits24Button", "stereoButton", "multiButton", "browseButton"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    // Clicks on disabled buttons must leave both the toggle states and the running renderer's
    // settings untouched.
    button("aiffButton")->triggerClick();
    button("multiButton")->triggerClick();
    pumpMessages(10);
    EXPECT_TRUE(button("flacButton")->getToggleState());
    EXPECT_FALSE(button("aiffButton")->getToggleState());
    EXPECT_FALSE(button("multiButton")->getToggleState());
    EXPECT_EQ(display.getRenderer().getFormat(), 2);
    EXPECT_EQ(display.getRenderer().getSampleRate(), 96000);
    EXPECT_FALSE(display.getRenderer().isMultiTrack());

    button("cancelButton")->triggerClick();
    EXPECT_TRUE(display.getRenderer().stopThread(10000));
    // The buttons are enabled again by a message that arrives after the thread ends, so the test
    // pumps up to 100 times while it waits.
    for (int i = 0; i < 100 && !button("aiffButton")->isEnabled(); ++i)
        pumpMessages(5);
    EXPECT_TRUE(button("aiffButton")->isEnabled()) << "enabled again once the export has ended";
    button("aiffButton")->triggerClick();
    pumpMessages(10);
    // The new format applies to the next export, while the 96 kHz rate and the destination chosen
    // earlier stay.
    const auto next = display.readChoices();
    EXPECT_EQ(next.format, 1);
    EXPECT_EQ(next.sampleRate, 96000);
    EXPECT_EQ(next.destination, temp.folder.getFullPathName());
}

TEST_F(DisplayTest, AFinishedExportShowsItsLoudness)
{
    // A 3 s tune finishes quickly; the wait allows up to 400 pumps of 5 ms for the done alert.
    engine.loadFile(writeTune(temp, "short.vgm", 3.0));
    display.setMode(ExportSettings);
    display.setDestinationFolder(temp.folder.getFullPathName());
    display.startExport();
    for (int i = 0; i < 400 && !display.getAlert().getText().startsWith("Audio export done."); ++i)
        pumpMessages(5);
    // The held note of this tune has no operator set up: the file is digital silence, and says so.
    EXPECT_EQ(display.getAlert().getText(), "Audio export done.  SILENT");
    // A stereo, single track export yields exactly one loudness entry. It counts as measured, yet
    // has no integrated value because the signal is silent.
    ASSERT_EQ(display.getExportController().getLastLoudness().size(), 1u);
    EXPECT_TRUE(display.getExportController().getLastLoudness()[0].measured);
    EXPECT_FALSE(display.getExportController().getLastLoudness()[0].hasIntegrated);
}

TEST_F(DisplayTest, AnExportWhoseTuneCannotBeLoadedFailsWithAnAlert)
{
    const auto tune = writeTune(temp, "gone.vgm", 2.0);
    engine.loadFile(tune);
    // Deleting the file makes the renderer's own load fail even though the engine already holds
    // the tune.
    tune.deleteFile(); // the renderer reads the file again, on its own thread
    display.setMode(ExportSettings);
    display.setDestinationFolder(temp.folder.getFullPathName());
    display.startExport();
    // The failure is reported by a message from the renderer thread, so the test first waits for
    // the thread and then pumps messages to deliver it.
    EXPECT_TRUE(display.getRenderer().stopThread(10000));
    pumpMessages();
    EXPECT_EQ(display.getAlert().getText(), "Audio export failed!");
    EXPECT_TRUE(visible(display, "browseButton"));
    EXPECT_EQ(display.getMode(), ExportSettings);
}

TEST_F(DisplayTest, SeekMessageSeeksTheEngineOnlyBeforeTheEnd)
{
    engine.loadFile(writeTune(temp, "a.vgm", 10.0));
    auto& bar = display.getTimeBar();
    // Forces seeking to be allowed, so the test does not depend on the engine playing.
    bar.canSeek = [] { return true; };
    bar.setSize(277, 11);
    bar.press();
    // Releasing at half of the 277 px width maps to half of the 10 s tune, i.e. 5.0 s.
    bar.releaseAt(277.0f * 0.5f);
    display.actionListenerCallback("seek");
    EXPECT_NEAR(engine.getPosition(), 5.0, 1e-3);

    bar.press();
    bar.releaseAt(277.0f); // the right end: no seek
    display.actionListenerCallback("seek");
    EXPECT_NEAR(engine.getPosition(), 5.0, 1e-3);
    // A refresh clears the seek left pending by the refused release at the end.
    display.updateTimeBar();
    EXPECT_FALSE(bar.isSeekPending());
}

TEST_F(DisplayTest, TheBankButtonWritesTheTunesPatchBankOffTheMessageThread)
{
    display.setMode(PatchFormat);
    EXPECT_TRUE(visible(display, "bankButton"));
    // Without a tune the bank is refused with the same alert as the export screen.
    display.startPatchBank(temp.folder);
    EXPECT_EQ(display.getAlert().getText(), "Please, open a VGM/VGZ file first!");

    VgmWriter writer; // one voice, keyed on channel 1
    writer.ym(0, 0xB0, 0x07).ym(0, 0x28, 0xF0).wait(4410).end();
    writer.gd3({u"Title", u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    // The bank is written off the message thread; the test pumps up to 200 times 10 ms until the
    // count alert appears.
    ASSERT_EQ(engine.loadFile(writer.writeTo(temp.file("one.vgm"))), VgmFile::LoadStatus::loaded);
    display.startPatchBank(temp.folder);
    for (int wait = 0; wait < 200 && display.getAlert().getText() != "Patch bank: 1 voice written."; ++wait)
        pumpMessages(10);
    EXPECT_EQ(display.getAlert().getText(), "Patch bank: 1 voice written.");
    EXPECT_FALSE(display.isWritingPatchBank());
    // The bank goes into a "<tune name> - bank" folder inside the given one, with files named from
    // the game tag and a three-digit voice number.
    EXPECT_TRUE(temp.file("one - bank").getChildFile("Game - 001.dmp").existsAsFile());
    EXPECT_TRUE(display.findPart("bankButton")->isEnabled());
}

TEST_F(DisplayTest, TheDestinationIsShownAsSpelledAndALongOneKeepsItsEnd)
{
    display.setMode(ExportSettings);
    auto* browse = display.findPart("browseButton");
    ASSERT_NE(browse, nullptr);
    auto drawn = [&](const juce::String& folder)
    {
        display.setDestinationFolder(folder);
        return browse->createComponentSnapshot(browse->getLocalBounds());
    };
    // If the two snapshots differ in any pixel, the drawing kept the letter case as typed rather
    // than forcing capitals.
    const auto spelled = drawn("/music/Sonic"), capitals = drawn("/MUSIC/SONIC");
    bool differ = false;
    for (int y = 0; y < spelled.getHeight() && !differ; ++y)
        for (int x = 0; x < spelled.getWidth() && !differ; ++x)
            differ = spelled.getPixelAt(x, y) != capitals.getPixelAt(x, y);
    EXPECT_TRUE(differ) << "small letters are drawn as small letters";

    const auto font = Assets::titleFont();
    const juce::String path("/home/someone/Music/Mega Drive/Sonic the Hedgehog 2 (1992)");
    // When the whole path fits in the width, keepEnd returns it unchanged.
    EXPECT_EQ(LcdText::keepEnd(font, path, 10000.0f), path);
    // When it does not fit, the result is "..." followed by a suffix of the path, no wider than
    // the limit and longer than 10 characters.
    const auto cut = LcdText::keepEnd(font, path, 120.0f);
    EXPECT_TRUE(cut.startsWith("...")) << cut;
    EXPECT_TRUE(path.endsWith(cut.substring(3))) << cut;
    EXPECT_LE(font.getStringWidthFloat(cut), 120.0f);
    EXPECT_GT(cut.length(), 10) << "as much of the end as fits";
}
