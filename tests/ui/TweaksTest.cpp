/*
 * Tests the Tweaks panel against a real PlaybackEngine. Each test prepares the engine, either
 * directly or through TuningOptions, then builds a Tweaks over it and pumps messages for 50 ms so
 * the panel's asynchronous reads arrive before any assertion. Knobs are looked up by component
 * name through findKnob and turned with synchronous notifications, so the engine has changed by
 * the next line.
 */
#include "UiTestSupport.h"

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"
#include "ui/Tweaks.h"

using namespace ui_testing;

// The engine starts outside two knob ranges. Building the panel writes the limited values back:
// the threshold -0.0001 returns as 0.0001 and the quantizer 10 rises to 16. The clock and the
// level are inside their ranges and stay as set.
TEST(Tweaks, ReadsTheEngineBackOnceLimitedToTheKnobRanges)
{
    PlaybackEngine engine;
    engine.setYmClock(7678402);
    engine.setLadderFXThreshold(-0.0001);
    engine.setQuantizer(10.0); // below the knob's 16
    engine.setMainLevel(1.176f);
    Tweaks tweaks(engine);
    pumpMessages(50);
    EXPECT_EQ(engine.getYmClock(), 7678402u);
    EXPECT_DOUBLE_EQ(engine.getLadderFXThreshold(), 0.0001);
    EXPECT_EQ(engine.getQuantizer(), 16.0);
    EXPECT_FLOAT_EQ(engine.getMainLevel(), 1.176f);
}

TEST(Tweaks, EachKnobWritesItsTarget)
{
    PlaybackEngine engine;
    Tweaks tweaks(engine);
    pumpMessages(50);
    struct Case
    {
        const char* knob;
        double value;
        std::function<double()> read;
        double expected;
    };
    // clang-format off
    const Case cases[] = {
        { "ymClockSlider",      7000000.0, [&] { return (double) engine.getInternalRate(); }, 48611.0 },
        { "ymClockSlider",      7654321.9, [&] { return (double) engine.getYmClock(); },      7654321.0 },
        { "snClockSlider",      3500000.5, [&] { return (double) engine.getSnClock(); },      3500000.0 },
        { "vgmRateSlider",      22050.0,   [&] { return engine.getVgmRate(); },               22050.0 },
        { "filterCutoffSlider", 1000.0,    [&] { return engine.getFilterCutoff(); },          1000.0 },
        { "ladderFXOffset",     0.05,      [&] { return engine.getLadderFXOffset(); },        0.05 },
        { "quantizerSlider",    10.0,      [&] { return engine.getQuantizer(); },             16.0 },
        { "mainLevelSlider",    2.0,       [&] { return (double) engine.getMainLevel(); },    2.0 },
        { "snLevelSlider",      0.5,       [&] { return (double) engine.getSnLevel(); },      0.5 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        auto* knob = tweaks.findKnob(c.knob);
        ASSERT_NE(knob, nullptr) << c.knob;
        // sendNotificationSync makes the knob's listener write the engine before c.read() runs.
        // With an asynchronous notification the read would see the old value.
        knob->setValue(c.value, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.knob << " " << c.value;
    }
}

TEST(Tweaks, ShowsEveryValueWholeWithItsUnitAndTheDecimalsThatMeanSomething)
{
    PlaybackEngine engine;
    // TuningOptions defaults give the expected texts below, such as 43870 Hz for the VGM rate.
    TuningOptions{}.applyTo(engine);
    Tweaks tweaks(engine);
    // The size is set so that both sampled pixels, (2, 2) and (440, 440), lie inside the painted
    // panel.
    tweaks.setSize(450, 450);
    pumpMessages(50);
    struct Case
    {
        const char* knob;
        const char* text;
    };
    for (const auto c :
         {Case{"ymClockSlider", "7678402 Hz"}, Case{"snClockSlider", "3564000 Hz"}, Case{"vgmRateSlider", "43870 Hz"},
          Case{"filterCutoffSlider", "3835.2 Hz"}, Case{"ymLevelSlider", "0.30"}, Case{"snLevelSlider", "1.168"},
          Case{"mainLevelSlider", "1.00"}, Case{"ladderFXThreshold", "0.0001"}, Case{"ladderFXOffset", "0.024"},
          Case{"quantizerSlider", "128"}})
    {
        auto* knob = tweaks.findKnob(c.knob);
        ASSERT_NE(knob, nullptr) << c.knob;
        EXPECT_EQ(knob->getTextFromValue(knob->getValue()), c.text) << c.knob;
    }
    auto* cutoff = tweaks.findKnob("filterCutoffSlider");
    // Parsing accepts the same " Hz" suffix that the text shows.
    EXPECT_EQ(cutoff->getValueFromText("1200.5 Hz"), 1200.5) << "what it shows can be typed back";

    // The panel's own look: its dark body, not a white page.
    const auto image = paintToImage(tweaks);
    EXPECT_FALSE(isWhite(image.getPixelAt(2, 2)));
    EXPECT_FALSE(isWhite(image.getPixelAt(440, 440)));
}

TEST(Tweaks, AsRecordedShowsTheTunesClocksUntilAClockKnobIsTurned)
{
    testing_support::TempFolder temp;
    testing_support::VgmWriter pal;
    // The header's two clock fields carry the values the knobs are later expected to show: 7600489
    // for the YM clock and 3546893 for the SN clock.
    pal.version(0x171).headerSize(0x80).field(0x2C, 7600489).field(0x0C, 3546893);
    const auto tune = pal.ym(0, 0x28, 0).psg(0x9F).wait(4410).end().writeTo(temp.file("pal.vgm"));

    PlaybackEngine engine;
    TuningOptions{}.applyTo(engine);
    ASSERT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    Tweaks tweaks(engine);
    pumpMessages(50);
    std::vector<bool> remembered; // what the player would keep in its settings file
    // Records each as-recorded choice passed to the callback, in order.
    tweaks.onAsRecordedChosen = [&remembered](bool on) { remembered.push_back(on); };
    auto& asRecorded = tweaks.getAsRecordedButton();
    EXPECT_FALSE(asRecorded.getToggleState());
    juce::Label* note = nullptr;
    for (auto* child : tweaks.getChildren())
        if (child->getName() == "timingNote")
            note = dynamic_cast<juce::Label*>(child);
    ASSERT_NE(note, nullptr);
    // The switch starts off, so the note reports fixed clocks.
    EXPECT_EQ(note->getText(), "FIXED CLOCKS");

    asRecorded.triggerClick();
    pumpMessages(50);
    EXPECT_TRUE(engine.isAsRecorded());
    EXPECT_EQ(note->getText(), "YM2612 FROM THE LOG\nSN76489 FROM THE LOG");
    auto* ymClock = tweaks.findKnob("ymClockSlider");
    auto* snClock = tweaks.findKnob("snClockSlider");
    EXPECT_EQ(ymClock->getTextFromValue(ymClock->getValue()), "7600489 Hz");
    EXPECT_EQ(snClock->getValue(), 3546893.0);
    // While as-recorded is on, the VGM rate knob reads 44100. After the switch is left, the engine
    // returns to the fixed 43870.
    EXPECT_EQ(tweaks.findKnob("vgmRateSlider")->getValue(), 44100.0);

    // Turning a clock knob by hand leaves as-recorded mode. Both clocks then take fixed values,
    // and the callback receives false as a second entry.
    ymClock->setValue(7000000.0, juce::sendNotificationSync);
    EXPECT_FALSE(engine.isAsRecorded()) << "a clock turned by hand is a fixed value";
    EXPECT_FALSE(asRecorded.getToggleState());
    EXPECT_EQ(engine.getYmClock(), 7000000u);
    EXPECT_EQ(engine.getSnClock(), 3564000u) << "the other clock returns to its fixed value";
    EXPECT_EQ(snClock->getValue(), 3564000.0);
    EXPECT_EQ(engine.getVgmRate(), 43870.0);
    EXPECT_EQ(remembered, std::vector<bool>({true, false})) << "the switch, then the knob that left it";
}

TEST(Tweaks, FollowsTheEngineOnlyFromAPaintUntilATickOutOfSight)
{
    PlaybackEngine engine;
    Tweaks tweaks(engine); // never on the screen
    // A panel never painted does not follow the engine.
    EXPECT_FALSE(tweaks.isFollowingTheEngine());
    // Painting counts as being in sight and starts the following.
    paintToImage(tweaks); // a paint: the panel was in sight
    EXPECT_TRUE(tweaks.isFollowingTheEngine());
    // The first tick (250 ms) finds it out of sight.
    EXPECT_TRUE(pumpUntil([&] { return !tweaks.isFollowingTheEngine(); }));
}
