// The panel driven through the media controls' interface, as the bus thread's messages drive it.

#include "../ui/UiTestSupport.h"

#include "app/MainContentComponent.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

using namespace ui_testing;
using testing_support::TempFolder;
using testing_support::VgmWriter;

// Registered during static initialisation, so the JUCE GUI environment is set up before any test
// in this file runs; gtest takes ownership of the environment object.
static ::testing::Environment* const juceGui = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

namespace
{
// A PSG tone held for 20 s; looping from 5 s when asked.
juce::File writeTune(const TempFolder& temp, const juce::String& name, const char16_t* title, bool looping)
{
    // At the VGM rate of 44100 samples a second, 44100 * 5 is 5 s. The loop point therefore sits
    // at 5 s and the log ends at 20 s. The state test checks these same numbers as
    // loopStartSeconds and logEndSeconds.
    VgmWriter writer;
    writer.psg(0x8F).psg(0x0F).psg(0x90).wait(44100 * 5);
    if (looping)
        writer.loopHere();
    writer.wait(44100 * 15).end();
    // The title goes in the first of the eleven tag slots and the game in the third. An empty
    // title, as `second` gets, leaves the bus with no title for that tune.
    writer.gd3({title, u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    return writer.writeTo(temp.file(name));
}

// Each block is 480 frames, 10 ms at the 48000 Hz rate the fixture sets. For example, 0.5 s gives
// 24000 samples and 50 blocks. A time that is not a whole number of blocks plays up to the next
// whole block.
void playFor(MainContentComponent& panel, double seconds)
{
    juce::AudioBuffer<float> buffer(2, 480);
    for (int done = 0; done < (int)(seconds * 48000.0); done += 480)
        panel.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
}

// Waits for the loader's job thread, then delivers what it posted to the message thread.
void settle(MainContentComponent& panel)
{
    // EXPECT rather than ASSERT, so a loader that stays busy past the timeout records a failure
    // and the test still goes on.
    EXPECT_TRUE(panel.getTuneLoader().waitUntilIdle(10000));
    pumpMessages(30);
}

// Members are built in declaration order: the folder first, then both tunes written into it, then
// the panel. The engine is a process-wide singleton, so its state carries from one test to the
// next unless reset here.
struct MediaControlsTest : ::testing::Test
{
    TempFolder temp;
    PlaybackEngine& engine = PlaybackEngine::getInstance();
    juce::File first = writeTune(temp, "first.vgm", u"First", true);
    juce::File second = writeTune(temp, "second.vgz", u"", false);
    MainContentComponent panel{false};

    MediaControlsTest()
    {
        // Clears any transport state left on the singleton by an earlier test.
        engine.setPlaying(false);
        // Matches the 48000 Hz that playFor renders at, so that seconds of rendering equal seconds
        // of engine time.
        engine.setDeviceRate(48000);
        panel.openFile(first, false, true);
        // The load finishes on the loader's thread, so each test starts only after `first` is in
        // the engine.
        settle(panel);
    }
    // Leaves the shared engine halted for whichever test runs next.
    ~MediaControlsTest() override { engine.setPlaying(false); }
};
} // namespace

TEST_F(MediaControlsTest, TheStateFollowsThePanelsKeys)
{
    auto state = panel.getMediaPlayerState();
    EXPECT_TRUE(state.hasTune);
    EXPECT_EQ(state.status, PlaybackStatus::stopped);
    EXPECT_EQ(state.track.title, "First");
    EXPECT_EQ(state.track.game, "Game");
    EXPECT_EQ(state.track.path, first.getFullPathName());
    // The loop point and end here come from writeTune's loop at 5 s and end at 20 s.
    EXPECT_TRUE(state.track.timing.looping);
    EXPECT_NEAR(state.track.timing.loopStartSeconds, 5.0, 1e-6);
    EXPECT_NEAR(state.track.timing.logEndSeconds, 20.0, 1e-6);
    // A single file reports the track loop mode; the pack test below shows a pack reporting none.
    EXPECT_EQ(state.loopMode, LoopMode::track);

    panel.play();
    EXPECT_EQ(panel.getMediaPlayerState().status, PlaybackStatus::playing);
    panel.getPauseButton().triggerClick();
    pumpMessages(10);
    EXPECT_EQ(panel.getMediaPlayerState().status, PlaybackStatus::paused);
    panel.stop();
    EXPECT_EQ(panel.getMediaPlayerState().status, PlaybackStatus::stopped);

    // Every load is a new track, even of the same file; a file that does not load is none.
    const int serial = panel.getMediaPlayerState().track.serial;
    panel.openFile(first, false, true);
    settle(panel);
    EXPECT_EQ(panel.getMediaPlayerState().track.serial, serial + 1);
    panel.openFile(temp.file("missing.vgm"), false, true);
    settle(panel);
    EXPECT_EQ(panel.getMediaPlayerState().track.serial, serial + 1);
}

TEST_F(MediaControlsTest, TransportCallsActLikeThePanelsKeys)
{
    // While stopped, the pause call leaves the pause key unlit.
    panel.mediaPause(); // nothing plays: nothing to pause
    EXPECT_FALSE(panel.getPauseButton().getToggleState());

    panel.mediaPlay();
    EXPECT_TRUE(engine.isPlaying());
    panel.mediaPause();
    EXPECT_TRUE(panel.getPauseButton().getToggleState()); // the pause key is lit
    EXPECT_TRUE(engine.isPaused());
    panel.mediaPlay(); // resumes
    EXPECT_FALSE(panel.getPauseButton().getToggleState());
    EXPECT_FALSE(engine.isPaused());

    playFor(panel, 0.5);
    const double halted = engine.getPosition();
    panel.mediaStop();
    EXPECT_FALSE(engine.isPlaying());
    // The engine position is compared exactly, so the second stop must not move it at all.
    panel.mediaStop(); // unlike the panel's second stop, it does not rewind
    EXPECT_EQ(engine.getPosition(), halted);
}

TEST_F(MediaControlsTest, PositionVolumeAndRateMoveTheTimeBarAndTheKnobs)
{
    // 10 s of a 20 s log puts the marker at half the bar. The reported position is 10 s straight
    // away, before the engine's seek has finished. Settling then brings the engine there too.
    panel.mediaSetPosition(10.0);
    EXPECT_NEAR(panel.getDisplay().getTimeBar().getMarkerPosition(), 0.5f, 0.01f);
    EXPECT_NEAR(panel.getMediaPlayerState().positionSeconds, 10.0, 0.01);
    settle(panel);
    EXPECT_NEAR(engine.getPosition(), 10.0, 0.01);
    EXPECT_NEAR(panel.getMediaPlayerState().positionSeconds, 10.0, 0.01);

    panel.mediaSetVolume(0.5);
    EXPECT_EQ(panel.getVolumeKnob().getValue(), 0.5);
    EXPECT_EQ(panel.getDisplay().getVolume().getLevel(), 0.5f);
    EXPECT_EQ(panel.getMediaPlayerState().volume, 0.5);

    // On the knob's upper half, rates from 4/3 to 2 lie linearly between 1.0 and 1.5. Rate 1.5
    // gives 1.0 + (1.5 - 4/3) * 0.75 = 1.125.
    panel.mediaSetRate(1.5);
    EXPECT_NEAR(panel.getSpeedKnob().getValue(), 1.125, 1e-9);
    EXPECT_NEAR(engine.getSpeed(), 1.5, 1e-9);
    EXPECT_NEAR(panel.getMediaPlayerState().rate, 1.5, 1e-9);
    // 0.75 lies on the lower half, where knob value and rate are equal.
    panel.mediaSetRate(0.75);
    EXPECT_NEAR(engine.getSpeed(), 0.75, 1e-9);
    // The engine's speed outlives the fixture, so it is put back to normal.
    panel.mediaSetRate(1.0);
}

TEST_F(MediaControlsTest, ThePanelAnnouncesEveryChangeOfItsState)
{
    // Nothing polls the panel: after each of these, the last state announced is the state now.
    std::vector<MediaPlayerState> heard;
    // Each announcement stores a snapshot of the state at that moment. The last element of `heard`
    // is therefore what a listener last saw.
    panel.onStateChanged = [&] { heard.push_back(panel.getMediaPlayerState()); };
    // A seek while stopped is shown only after the loader settles and a tick in sight runs. This
    // allows up to three such ticks while the panel still ticks.
    auto showLanding = [&]
    {
        settle(panel);
        for (int tick = 0; tick < 3 && panel.isTicking(); ++tick)
            panel.displayTick(true);
    };
    struct Step
    {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"play", [&] { panel.play(); }},
        {"pause", [&] { panel.getPauseButton().triggerClick(), pumpMessages(10); }},
        {"resume", [&] { panel.togglePlayPause(); }},
        {"a display tick while playing", [&] { playFor(panel, 0.5), panel.displayTick(true); }},
        {"stop", [&] { panel.stop(); }},
        {"volume knob", [&] { panel.getVolumeKnob().setValue(0.3, juce::sendNotificationSync); }},
        {"speed knob", [&] { panel.getSpeedKnob().setValue(0.7, juce::sendNotificationSync); }},
        {"play mode", [&] { panel.cyclePlayMode(); }},
        {"a key's seek while stopped", [&] { panel.seekBy(5.0), showLanding(); }},
        {"a new file", [&] { panel.openFile(second, false, true), settle(panel); }},
    };
    for (const auto& step : steps)
    {
        heard.clear();
        step.act();
        // Each step must produce at least one announcement, or a listener would never learn of it.
        ASSERT_FALSE(heard.empty()) << step.what;
        const auto now = panel.getMediaPlayerState();
        // changedProperties ignores position, so the position is compared on its own on the next
        // line.
        EXPECT_TRUE(MediaPlayerMapping::changedProperties(heard.back(), now).empty()) << step.what;
        EXPECT_NEAR(heard.back().positionSeconds, now.positionSeconds, 1e-9) << step.what;
    }
    // `heard` is local to this body while the panel lives on in the fixture. The callback is
    // therefore cleared before `heard` goes out of scope.
    panel.onStateChanged = nullptr;
}

TEST_F(MediaControlsTest, AKeysSeekWhileStoppedShowsWhereItLanded)
{
    // The seek is replayed off the message thread, hence the settle before the ticks.
    panel.seekBy(5.0);
    settle(panel);
    for (int tick = 0; tick < 3 && panel.isTicking(); ++tick)
        panel.displayTick(true);
    EXPECT_FALSE(panel.isTicking());
    const auto* elapsed = dynamic_cast<juce::Label*>(panel.getDisplay().findPart("elapsedLabel"));
    ASSERT_NE(elapsed, nullptr);
    EXPECT_NEAR(engine.getTrackElapsed(), 5.0, 0.01);
    // The label must show the same formatted time as the engine's elapsed time, so the seek's
    // landing is what is displayed.
    EXPECT_EQ(elapsed->getText(), Display::formatTime(engine.getTrackElapsed(), false));
}

TEST_F(MediaControlsTest, OpeningAFilePlaysIt)
{
    // Unlike the fixture's openFile, this open starts playback.
    panel.mediaOpen(second);
    settle(panel);
    EXPECT_EQ(engine.getFile(), second);
    EXPECT_TRUE(engine.isPlaying());
    const auto state = panel.getMediaPlayerState();
    EXPECT_EQ(state.track.title, ""); // the bus shows the file name then
    EXPECT_FALSE(state.track.timing.looping);
    // Not looping, the play length is the whole log: 5 s + 15 s = 20 s.
    EXPECT_NEAR(state.track.timing.playLengthSeconds(), 20.0, 1e-6);
}

TEST_F(MediaControlsTest, APackGivesTheBusItsPositionNumbersLengthsAndPlayMode)
{
    const auto pack = temp.file("Album");
    pack.createDirectory();
    writeTune(temp, "Album/1 - A.vgm", u"A", true);
    writeTune(temp, "Album/2 - B.vgm", u"B", false);
    // Three passes and a 4 s fade apply to pack tracks; the 54 s length below depends on them.
    panel.getPackPlayer().setLoopsAndFade(3, 4.0);
    panel.mediaOpen(pack);
    // A pack's steps alternate between the loader's thread and the message thread. Six rounds of
    // settling let each step finish.
    for (int round = 0; round < 6; ++round)
        settle(panel);
    auto state = panel.getMediaPlayerState();
    ASSERT_EQ(state.track.title, "A");
    EXPECT_EQ(state.track.trackNumber, 1);
    EXPECT_EQ(state.loopMode, LoopMode::none); // a pack plays once through
    EXPECT_TRUE(state.canGoNext);
    // Intro 5 s, three passes of 15 s, a 4 s fade: the engine's own track length.
    EXPECT_NEAR(state.track.timing.playLengthSeconds(), 54.0, 1e-6);
    EXPECT_NEAR(engine.getTrackLength(), 54.0, 1e-6);

    // A position in the third pass is a position on the track's scale, not folded into the loop.
    panel.mediaSetPosition(40.0);
    settle(panel);
    EXPECT_NEAR(panel.getMediaPlayerState().positionSeconds, 40.0, 0.01);
    EXPECT_EQ(engine.getLoopCount(), 2u);

    const int serial = state.track.serial;
    panel.mediaNext();
    for (int round = 0; round < 6; ++round)
        settle(panel);
    state = panel.getMediaPlayerState();
    EXPECT_EQ(state.track.title, "B");
    EXPECT_EQ(state.track.trackNumber, 2);
    EXPECT_NE(state.track.serial, serial); // a new track id
    EXPECT_FALSE(state.canGoNext);         // the last track of a pack played once

    // With the playlist loop mode, the first track follows the last, so next is possible again.
    panel.mediaSetLoopMode(LoopMode::playlist);
    EXPECT_TRUE(panel.getMediaPlayerState().canGoNext); // repeat: the first comes after the last
    EXPECT_EQ(panel.getMediaPlayerState().loopMode, LoopMode::playlist);
    panel.mediaSetLoopMode(LoopMode::track);
    EXPECT_FALSE(engine.tracksEnd()); // loop forever
    EXPECT_FALSE(panel.getMediaPlayerState().canGoNext);
    // B was just loaded and has not played, so previous goes to A rather than restarting B.
    panel.mediaPrevious(); // within 3 s: the track before
    for (int round = 0; round < 6; ++round)
        settle(panel);
    EXPECT_EQ(panel.getMediaPlayerState().track.title, "A");
    // Leaves the pack player at two passes and an 8 s fade, the same values the panel tests
    // restore after changing them.
    panel.getPackPlayer().setLoopsAndFade(2, 8.0);
}
