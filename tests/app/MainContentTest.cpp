#include "../ui/UiTestSupport.h"

#include "app/KelvaneApplication.h"
#include "app/LaunchOptions.h"
#include "app/MainContentComponent.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <future>

#include <sys/stat.h>

using namespace ui_testing;
using testing_support::TempFolder;
using testing_support::VgmWriter;

static ::testing::Environment* const juceGui = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

namespace
{
juce::File writeTune(const TempFolder& temp, const juce::String& name, const char16_t* title)
{
    VgmWriter writer;
    writer.psg(0x8F).psg(0x0F).psg(0x90).wait(44100 * 20).end(); // a PSG tone held for 20 s
    writer.gd3({title, u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    return writer.writeTo(temp.file(name));
}

juce::String labelText(Display& display, const char* name)
{
    return dynamic_cast<juce::Label*>(display.findPart(name))->getText();
}

// Renders `seconds` of audio as the device would (the panel has no device in tests).
void playFor(MainContentComponent& panel, double seconds)
{
    juce::AudioBuffer<float> buffer(2, 480);
    for (int done = 0; done < (int)(seconds * 48000.0); done += 480)
        panel.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
}

// Waits for the loader's job thread, then delivers what it posted to the message thread.
void settle(MainContentComponent& panel)
{
    EXPECT_TRUE(panel.getTuneLoader().waitUntilIdle(10000));
    pumpMessages(30);
}

// Keeps the loader's job thread busy until release(): loads and seeks queued meanwhile wait.
struct LoaderGate
{
    std::promise<void> opened;
    std::shared_future<void> gate{opened.get_future().share()};

    LoaderGate(MainContentComponent& panel, const juce::File& anyFile)
    {
        auto wait = gate;
        panel.getTuneLoader().prepare(anyFile, [wait](std::unique_ptr<PreparedTune>) { wait.wait(); });
    }
    void release() { opened.set_value(); }
};

struct MainContentTest : ::testing::Test
{
    TempFolder temp;
    PlaybackEngine& engine = PlaybackEngine::getInstance();
    juce::File first = writeTune(temp, "first.vgm", u"First");
    juce::File second = writeTune(temp, "second.vgz", u"Second");
    MainContentComponent panel{false};

    MainContentTest()
    {
        engine.setPlaying(false);
        engine.setDeviceRate(48000);
        panel.openFile(first, false, true);
        settle(panel);
    }
    ~MainContentTest() override { engine.setPlaying(false); }
};
} // namespace

TEST(MainContent, MapsTheSpeedKnobAndFiltersDrops)
{
    EXPECT_EQ(MainContentComponent::speedForKnob(0.5), 0.5);
    EXPECT_EQ(MainContentComponent::speedForKnob(1.0), 1.0);
    EXPECT_NEAR(MainContentComponent::speedForKnob(1.01), 1.3467, 1e-4);
    EXPECT_EQ(MainContentComponent::speedForKnob(1.5), 2.0);

    MainContentComponent panel(false);
    EXPECT_TRUE(panel.isInterestedInFileDrag({}));
    EXPECT_FALSE(panel.isInterestedInFileDrag(juce::StringArray{"/a/b.vgz", "/a/xvgm"}));
    EXPECT_FALSE(panel.isInterestedInFileDrag(juce::StringArray{"/a/b.vgz", "/a/cover.png"}));
    // Packs: a folder, a zip, a playlist.
    EXPECT_TRUE(panel.isInterestedInFileDrag(juce::StringArray{
        juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName(), "/a/Sonic.ZIP", "/a/list.m3u8"}));
}

TEST(MainContent, KnobsReportTheirStartValuesToTheEngine)
{
    auto& engine = PlaybackEngine::getInstance();
    engine.setMainLevel(1.176f);
    engine.setDeviceGain(0.25f);
    MainContentComponent panel(false);
    pumpMessages(50);
    EXPECT_EQ(engine.getDeviceGain(), 1.0f);
    EXPECT_EQ(engine.getMainLevel(), 1.176f) << "the volume knob is not the tuning's main level";
    EXPECT_EQ(engine.getSpeed(), 1.0);
    EXPECT_EQ(panel.getDisplay().getVolume().getLevel(), 1.0f);
}

TEST_F(MainContentTest, TheVolumeKnobScalesListeningButNeverAnExport)
{
    pumpMessages(50); // the knobs' start values
    engine.setMainLevel(1.0f);
    auto& display = panel.getDisplay();
    auto exportAtVolume = [&](double volume)
    {
        panel.getVolumeKnob().setValue(volume, juce::sendNotificationSync);
        const auto folder = temp.file("volume" + juce::String(volume));
        folder.createDirectory();
        display.setMode(ExportSettings);
        display.setDestinationFolder(folder.getFullPathName());
        display.startExport();
        EXPECT_TRUE(display.getRenderer().waitForThreadToExit(60000));
        pumpMessages(10);
        juce::MemoryBlock bytes;
        folder.getChildFile("first.wav").loadFileAsData(bytes);
        return bytes;
    };
    const auto full = exportAtVolume(1.0);
    ASSERT_GT(full.getSize(), 48000u * 4 * 19);
    EXPECT_TRUE(exportAtVolume(0.0) == full) << "an export with the volume knob down is the full export";
    EXPECT_TRUE(exportAtVolume(0.5) == full) << "and at half volume too";
    EXPECT_EQ(panel.getDisplay().getVolume().getLevel(), 0.5f);

    // What the device gets follows the knob (after its 10 ms glide).
    panel.play();
    playFor(panel, 1.0); // past the DC blocker's settling
    auto levelAt = [&](double volume)
    {
        panel.getVolumeKnob().setValue(volume, juce::sendNotificationSync);
        playFor(panel, 0.05);
        juce::AudioBuffer<float> buffer(2, 4800);
        panel.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
        return buffer.getRMSLevel(0, 0, 4800);
    };
    const float fullLevel = levelAt(1.0);
    EXPECT_GT(fullLevel, 0.05f);
    EXPECT_NEAR(levelAt(0.5), 0.5f * fullLevel, 0.01f * fullLevel);
    EXPECT_EQ(levelAt(0.0), 0.0f);
    panel.getVolumeKnob().setValue(1.0, juce::sendNotificationSync);
}

TEST_F(MainContentTest, PlayAfterTheEndStartsAgainAndASeekBackPlaysOn)
{
    const auto shortTune =
        testing_support::VgmWriter().psg(0x8F).psg(0x0F).psg(0x90).wait(4410).end().writeTo(temp.file("s.vgm"));
    panel.openFile(shortTune, true, true);
    settle(panel); // the loader reads and compiles on its own thread
    playFor(panel, 0.3);
    panel.displayTick(true);
    ASSERT_FALSE(engine.isPlaying());
    ASSERT_TRUE(engine.isFinished());

    panel.play(); // at the end: from the top
    EXPECT_FALSE(engine.isFinished());
    EXPECT_EQ(engine.getPosition(), 0.0);
    playFor(panel, 0.05);
    panel.displayTick(true);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "playing");

    playFor(panel, 0.1);
    panel.displayTick(true);
    ASSERT_FALSE(engine.isPlaying());
    engine.seek(0.02); // back before the end: play goes on from there
    panel.play();
    EXPECT_NEAR(engine.getPosition(), 0.02, 1e-3);
    playFor(panel, 0.04);
    panel.displayTick(true);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_GT(engine.getPosition(), 0.05);
}

TEST_F(MainContentTest, StopHaltsThenRewinds)
{
    panel.play();
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "playing");
    playFor(panel, 1.0);
    const double halted = engine.getPosition();
    EXPECT_GT(halted, 0.5);

    panel.stop();
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "stopped");
    EXPECT_EQ(engine.getPosition(), halted);
    panel.play();
    EXPECT_EQ(engine.getPosition(), halted);
    panel.stop();
    panel.stop();
    EXPECT_EQ(engine.getPosition(), 0.0);
}

TEST_F(MainContentTest, PauseWhileStoppedSpringsBackAndWhilePlayingShowsThePatchScreen)
{
    panel.getPauseButton().triggerClick();
    pumpMessages(10);
    EXPECT_FALSE(panel.getPauseButton().getToggleState());
    EXPECT_FALSE(engine.isPaused());

    panel.play();
    panel.getPauseButton().triggerClick();
    pumpMessages(10);
    EXPECT_TRUE(engine.isPaused());
    EXPECT_EQ(panel.getDisplay().getMode(), PatchFormat);
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "paused");
    const auto base = panel.getMixer().getStrip(2).getScope().getPatchBasePath();
    EXPECT_TRUE(base.endsWith("first - YM3")) << base;
    EXPECT_TRUE(juce::File(base + ".dmp").existsAsFile());

    panel.play(); // resumes
    EXPECT_FALSE(engine.isPaused());
    EXPECT_EQ(panel.getDisplay().getMode(), Playback);
}

TEST_F(MainContentTest, OpeningWhilePlayingPlaysTheNewTuneFromItsStart)
{
    panel.play();
    playFor(panel, 0.5);
    panel.actionListenerCallback("open:" + second.getFullPathName());
    settle(panel);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(engine.getFile(), second);
    EXPECT_EQ(engine.getPosition(), 0.0);
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "Second");
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "playing");
}

TEST_F(MainContentTest, AFileThatCannotBeOpenedLeavesTheTunePlayingWhereItWas)
{
    const auto notVgm = temp.file("notes.vgm");
    notVgm.replaceWithText("not a log");
    panel.play();
    playFor(panel, 0.5);
    const double position = engine.getPosition();
    // A download cut inside its header loads as a tune of no length: nothing to play either.
    const auto header = VgmWriter().psg(0x9F).wait(44100).end().build();
    const auto cut = temp.file("cut.vgm");
    cut.replaceWithData(header.data(), 40);
    // A named pipe would block a reading open for good.
    const auto pipe = temp.file("pipe.vgm");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    for (const auto& bad : {notVgm, temp.file("missing.vgz"), temp.file("cover.png"), cut, pipe})
    {
        panel.getDisplay().getAlert().show({}, 0, {}); // so that each case shows its own
        panel.openFile(bad, false, true);
        settle(panel);
        EXPECT_EQ(panel.getDisplay().getAlert().getText(), "Cannot open this file!") << bad.getFileName();
        EXPECT_TRUE(engine.isPlaying());
        EXPECT_EQ(engine.getFile(), first);
        EXPECT_EQ(engine.getPosition(), position);
        EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "playing");
    }
}

TEST_F(MainContentTest, AnUntaggedLogShowsItsFileNameWhereTheTitleWouldBe)
{
    const auto untagged = VgmWriter().psg(0x90).wait(44100).end().writeTo(temp.file("Stage 3 (loop).vgm"));
    panel.openFile(untagged, false, true);
    settle(panel); // the loader reads and compiles on its own thread
    ASSERT_EQ(engine.getFile(), untagged);
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "Stage 3 (loop).vgm");
    EXPECT_EQ(labelText(panel.getDisplay(), "infoLabel"), ""); // no lone " - " between two missing tags
    panel.openFile(first, false, true);
    settle(panel);
    ASSERT_EQ(engine.getFile(), first);
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "First");
    EXPECT_EQ(labelText(panel.getDisplay(), "infoLabel"), "Game - Author");
}

TEST_F(MainContentTest, DroppingFilesLoadsTheLastOne)
{
    const auto third = writeTune(temp, "third.vgm", u"Third");
    panel.filesDropped(juce::StringArray{first.getFullPathName(), second.getFullPathName(), third.getFullPathName()},
                       10, 10);
    settle(panel);
    EXPECT_EQ(engine.getFile(), third);
    EXPECT_FALSE(engine.isPlaying());
}

TEST_F(MainContentTest, ExtensionsInAnyCaseAreDroppedAndPlayed)
{
    const auto upper = writeTune(temp, "SONG.VGM", u"Upper");
    EXPECT_TRUE(panel.isInterestedInFileDrag({upper.getFullPathName(), "/music/Other.Vgz"}));
    EXPECT_FALSE(panel.isInterestedInFileDrag({upper.getFullPathName(), "/music/cover.png"}));
    panel.filesDropped({upper.getFullPathName()}, 10, 10);
    settle(panel);
    EXPECT_EQ(engine.getFile(), upper);
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "Upper");
}

TEST_F(MainContentTest, TheOldTunePlaysUntilTheNewOneIsReady)
{
    panel.play();
    playFor(panel, 0.2);
    LoaderGate gate(panel, first);
    panel.openFile(second, false, true); // returns at once: the load waits behind the gate
    playFor(panel, 0.2);
    EXPECT_EQ(engine.getFile(), first);
    EXPECT_GT(engine.getPosition(), 0.35);
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "First");

    gate.release();
    settle(panel);
    EXPECT_EQ(engine.getFile(), second);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "Second");
}

TEST_F(MainContentTest, ASeekReplaysOffTheMessageThreadWithThePendingMarkerShownUntilTheSwap)
{
    auto& bar = panel.getDisplay().getTimeBar();
    bar.setBounds(0, 0, 200, 10);
    LoaderGate gate(panel, first);
    for (float x : {50.0f, 150.0f, 100.0f}) // drags faster than the replays: the newest wins
    {
        bar.press();
        bar.releaseAt(x);
    }
    pumpMessages(30); // the bar's "seek" messages reach the display
    panel.getDisplay().updateTimeBar();
    EXPECT_TRUE(engine.isSeeking());
    EXPECT_FLOAT_EQ(bar.getMarkerPosition(), 0.5f) << "the pending marker, not the play position";
    EXPECT_DOUBLE_EQ(engine.getPosition(), 0.0);

    gate.release();
    settle(panel);
    panel.getDisplay().updateTimeBar();
    EXPECT_FALSE(engine.isSeeking());
    EXPECT_NEAR(engine.getPosition(), 10.0, 1e-3);
    EXPECT_NEAR(bar.getMarkerPosition(), 0.5f, 1e-4f);
}

TEST_F(MainContentTest, FunctionKeysMuteAndSolo)
{
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::F3Key), &panel));
    EXPECT_TRUE(panel.getMixer().isMuted(2));
    EXPECT_TRUE(engine.isChannelMuted(2));
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::F7Key, juce::ModifierKeys::shiftModifier, 0), &panel));
    EXPECT_TRUE(panel.getMixer().isSoloed(6));
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress(juce::KeyPress::F11Key), &panel));
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress('a'), &panel));
    panel.getMixer().toggleSolo(6);
    panel.getMixer().toggleMute(2);
}

TEST_F(MainContentTest, TheTimerStopsAtTheEndOfATune)
{
    const auto shortTune = testing_support::VgmWriter().ym(0, 0x28, 0xF0).wait(4410).end().writeTo(temp.file("s.vgm"));
    panel.openFile(shortTune, true, true);
    settle(panel);
    playFor(panel, 0.3);
    EXPECT_TRUE(engine.isFinished());
    panel.displayTick(true);
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "stopped");
}

TEST_F(MainContentTest, DrawsNothingOutOfSightAndShowsWhatMovedOnTheFirstTickInSight)
{
    panel.play();
    playFor(panel, 0.5);
    panel.displayTick(true);
    const auto shown = labelText(panel.getDisplay(), "elapsedLabel");
    playFor(panel, 0.5);
    panel.displayTick(false); // minimised
    EXPECT_EQ(labelText(panel.getDisplay(), "elapsedLabel"), shown);

    // Paused out of sight: the ticks go on until one in sight has shown where the tune stands.
    engine.setPlaying(false);
    panel.displayTick(false);
    EXPECT_TRUE(panel.isTicking());
    EXPECT_EQ(labelText(panel.getDisplay(), "elapsedLabel"), shown);
    panel.displayTick(true);
    EXPECT_NE(labelText(panel.getDisplay(), "elapsedLabel"), shown);
    EXPECT_FALSE(panel.isTicking());
}

TEST(SightCheck, AsksTheServerTwiceASecondAndAtOnceWhenAMinimisedWindowIsPainted)
{
    SightCheck check;
    EXPECT_TRUE(check.isDue(0.0)) << "the first tick asks";
    check.answer(false, 0.0);
    check.painted(); // in sight, the panel paints on every tick: no reason to ask
    EXPECT_FALSE(check.isDue(40.0));
    EXPECT_FALSE(check.isDue(499.0));
    EXPECT_TRUE(check.isDue(500.0));
    check.answer(true, 500.0); // minimised
    EXPECT_FALSE(check.isDue(540.0));
    check.painted(); // restored: the window is exposed and painted before its next tick
    EXPECT_TRUE(check.isDue(560.0));
    check.answer(false, 560.0);
    EXPECT_FALSE(check.isMinimised());
}

TEST_F(MainContentTest, ADeviceBlockLargerThanTheRenderBuffersIsFilledWhole)
{
    panel.play();
    juce::AudioBuffer<float> buffer(2, 5000); // more than the engine's 2048-sample slices
    buffer.clear();
    panel.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    // The held note sounds in every part of the block: no slice was dropped.
    for (int start : {100, 2100, 4100})
        EXPECT_GT(buffer.getRMSLevel(0, start, 800), 1e-4f) << start;
    EXPECT_NEAR(engine.getPosition(), 5000.0 / 48000.0 * engine.getVgmRate() / 44100.0, 2e-3);
}

namespace
{
// A pack's steps hop between the loader's thread and the message thread: read, load, prepare the next.
void settlePack(MainContentComponent& panel)
{
    for (int round = 0; round < 6; ++round)
        settle(panel);
}

// A tone of `seconds`; with `looping`, its second half is a loop.
juce::File writeShortTune(const juce::File& file, const char16_t* title, double seconds, bool looping = false)
{
    VgmWriter writer;
    writer.psg(0x8F).psg(0x0F).psg(0x90).wait(uint32_t(44100 * seconds / 2));
    if (looping)
        writer.loopHere();
    writer.wait(uint32_t(44100 * seconds / 2)).end();
    writer.gd3({title, u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    return writer.writeTo(file);
}
} // namespace

TEST_F(MainContentTest, APackSkipsATrackThatDoesNotLoadAndTheKeysMoveThroughIt)
{
    const auto pack = temp.file("Soundtrack");
    pack.createDirectory();
    pack.getChildFile("1 - broken.vgm").replaceWithText("not a log");
    writeTune(temp, "Soundtrack/2 - Two.vgm", u"Two");
    writeTune(temp, "Soundtrack/10 - Ten.vgz", u"Ten");
    panel.getDisplay().getAlert().show({}, 0, {});
    panel.openFile(pack, false, true);
    settlePack(panel);
    EXPECT_EQ(panel.getDisplay().getAlert().getText(), "Cannot open this file!"); // the first track
    ASSERT_EQ(labelText(panel.getDisplay(), "titleLabel"), "Two"); // natural order, the broken one skipped
    EXPECT_EQ(labelText(panel.getDisplay(), "trackLabel"), "02/03 Soundtrack");
    EXPECT_TRUE(engine.tracksEnd()); // a pack's tracks end by themselves
    EXPECT_TRUE(engine.hasQueuedTrack());

    panel.nextTrack();
    settlePack(panel);
    EXPECT_EQ(engine.getTitle(), "Ten");
    EXPECT_FALSE(engine.hasQueuedTrack()); // the last track in pack mode: nothing follows
    panel.nextTrack();                     // nothing to go to: nothing changes
    settlePack(panel);
    EXPECT_EQ(engine.getTitle(), "Ten");

    panel.play();
    playFor(panel, 3.5);
    panel.previousTrack(); // after 3 s: this track from its start
    settlePack(panel);
    EXPECT_EQ(engine.getTitle(), "Ten");
    EXPECT_LT(engine.getTrackElapsed(), 0.1);
    panel.previousTrack(); // within 3 s: the track before
    settlePack(panel);
    EXPECT_EQ(engine.getTitle(), "Two");
    EXPECT_TRUE(engine.isPlaying());

    // An empty pack: the alert, and the tune plays on.
    const auto empty = temp.file("empty");
    empty.createDirectory();
    panel.openFile(empty, false, true);
    settlePack(panel);
    EXPECT_EQ(panel.getDisplay().getAlert().getText(), "No tunes in this pack!");
    EXPECT_EQ(engine.getTitle(), "Two");
    EXPECT_EQ(labelText(panel.getDisplay(), "trackLabel"), "02/03 Soundtrack");

    // A single file leaves the pack: it loops forever again.
    panel.openFile(second, false, true);
    settlePack(panel);
    EXPECT_EQ(engine.getTitle(), "Second");
    EXPECT_FALSE(engine.tracksEnd());
    EXPECT_FALSE(engine.hasQueuedTrack());
    EXPECT_EQ(labelText(panel.getDisplay(), "trackLabel"), "");
}

TEST_F(MainContentTest, APackHandsOverToItsNextTrackAndStopsAfterTheLast)
{
    const auto pack = temp.file("Short");
    pack.createDirectory();
    writeShortTune(pack.getChildFile("a.vgm"), u"Track A", 0.5);
    writeShortTune(pack.getChildFile("b.vgm"), u"Track B", 0.5, true);
    panel.getPackPlayer().setLoopsAndFade(1, 0.2);
    panel.openFile(pack, true, false);
    settlePack(panel);
    ASSERT_EQ(engine.getTitle(), "Track A");
    ASSERT_TRUE(engine.isPlaying());
    EXPECT_NEAR(engine.getTrackLength(), 0.5, 1e-6);
    playFor(panel, 0.7);
    panel.displayTick(true); // takes the hand-over
    settlePack(panel);
    EXPECT_EQ(engine.getTitle(), "Track B");
    EXPECT_EQ(labelText(panel.getDisplay(), "titleLabel"), "Track B");
    EXPECT_EQ(labelText(panel.getDisplay(), "trackLabel"), "02/02 Short");
    EXPECT_NEAR(engine.getTrackLength(), 0.5 + 0.2, 1e-6); // one pass through the loop, then the fade
    playFor(panel, 0.7);
    panel.displayTick(true); // the pack has ended: the transport stops
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(labelText(panel.getDisplay(), "statusLabel"), "stopped");
    // Play again: the last track from its top, heard (not its faded end).
    panel.play();
    EXPECT_FALSE(engine.hasTrackEnded());
    EXPECT_LT(engine.getTrackElapsed(), 0.01);
    panel.getPackPlayer().setLoopsAndFade(2, 8.0);
}

TEST_F(MainContentTest, LoopsAndFadeComeFromTheCommandLineOfAnyLaunch)
{
    auto& packs = panel.getPackPlayer();
    KelvaneApplication::applyPackOptions(LaunchOptions::parse("--loops=3 --fade=4.5 /music/a.vgm"), &panel);
    EXPECT_EQ(packs.getLoops(), 3u);
    EXPECT_EQ(packs.getFadeSeconds(), 4.5);
    KelvaneApplication::applyPackOptions(LaunchOptions::parse("--fade=2"), &panel); // the loops stay
    EXPECT_EQ(packs.getLoops(), 3u);
    EXPECT_EQ(packs.getFadeSeconds(), 2.0);
    // Out of range: limited as the settings file limits them (1-100 passes, 0-60 s).
    KelvaneApplication::applyPackOptions(LaunchOptions::parse("--loops=0 --fade=1000"), &panel);
    EXPECT_EQ(packs.getLoops(), 1u);
    EXPECT_EQ(packs.getFadeSeconds(), 60.0);
    packs.setLoopsAndFade(2, 8.0);
}
