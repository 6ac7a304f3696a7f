#include "UiTestSupport.h"

#include "engine/PlaybackEngine.h"
#include "ui/Tweaks.h"

using namespace ui_testing;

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
        knob->setValue(c.value, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.knob << " " << c.value;
    }
}
