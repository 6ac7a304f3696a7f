/*
 * Tests the UI scale ladder and the art sets chosen for a scale. UiScale rounds scales to fixed
 * steps (1, 1.25, 1.5, 1.75, 2, 2.5 and 3, as the cases show), picks the start scale from several
 * sources in order of priority, and shrinks the scale until the window fits the screen. Assets
 * supplies art at 1x, 2x and 3x. The tests paint components through a scaling transform to check
 * that the 2x set is copied exactly at 2x, is only scaled down between sets, and that text grows
 * with the scale. ArtScaleGuard resets the global art scale to 1 when each test that changes it
 * ends.
 */
#include "UiTestSupport.h"

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"
#include "ui/Assets.h"
#include "ui/Display.h"
#include "ui/FilmStripKnob.h"
#include "ui/UiScale.h"

#include <cmath>

using namespace ui_testing;

namespace
{
/** The component painted at `scale` screen pixels per component pixel. */
juce::Image paintAtScale(juce::Component& component, double scale)
{
    // The image size is rounded to whole pixels, e.g. 41 px at 1.5 gives lround(61.5) = 62.
    juce::Image image(juce::Image::ARGB, (int)std::lround(component.getWidth() * scale),
                      (int)std::lround(component.getHeight() * scale), true);
    juce::Graphics g(image);
    // A black fill first, so any art pixel that is not fully opaque shows blended with black.
    g.fillAll(juce::Colours::black);
    g.addTransform(juce::AffineTransform::scale((float)scale));
    component.paintEntireComponent(g, true);
    return image;
}

/** The smallest box holding every pixel brighter than the LCD glass. */
juce::Rectangle<int> brightBox(const juce::Image& image)
{
    juce::Rectangle<int> box;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.6f)
                box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
    return box;
}

/** Restores the 1x art set after a test that changed it. */
struct ArtScaleGuard
{
    // The reset runs in the destructor, so it also happens when an ASSERT ends the test early.
    ~ArtScaleGuard() { Assets::setArtScale(1); }
};
} // namespace

// Steps are taken from the nearest ladder value: 2.2 rounds to 2.0, then goes up to 2.5 and down
// to 1.75. The ends hold at 1 and 3, and zero, negative and NaN scales all count as 1.
TEST(UiScale, StepsRoundToTheLadderAndStopAtItsEnds)
{
    struct Case
    {
        double scale, nearest, up, down;
    };
    // clang-format off
    for (const Case c : { Case{ 1.0,  1.0,  1.25, 1.0  }, Case{ 1.1,  1.0,  1.25, 1.0 }, Case{ 1.4, 1.5, 1.75, 1.25 },
                          Case{ 2.0,  2.0,  2.5,  1.75 }, Case{ 2.2,  2.0,  2.5,  1.75 }, Case{ 3.0, 3.0, 3.0,  2.5  },
                          Case{ 9.0,  3.0,  3.0,  2.5  }, Case{ 0.0,  1.0,  1.25, 1.0  }, Case{ -2., 1.0, 1.25, 1.0  },
                          Case{ std::nan(""), 1.0, 1.25, 1.0 } })
    // clang-format on
    {
        EXPECT_EQ(UiScale::nearestStep(c.scale), c.nearest) << c.scale;
        EXPECT_EQ(UiScale::stepUp(c.scale), c.up) << c.scale;
        EXPECT_EQ(UiScale::stepDown(c.scale), c.down) << c.scale;
    }
}

// The priority runs: environment override, then the remembered choice, then a framework scale
// other than 1, then Xft.dpi / 96 (so 192 gives 2 and 120 gives 1.25), then GDK_SCALE. Each result
// is rounded to the ladder, so 1.6 becomes 1.5, and values that do not parse are skipped.
TEST(UiScale, StartScaleTakesTheOverrideThenTheChoiceThenTheDesktop)
{
    struct Case
    {
        const char *override_, *remembered;
        double framework;
        const char *xftDpi, *gdkScale;
        double expected;
    };
    // clang-format off
    for (const Case c : {
             Case{ "",     "",     1.0, "",      "",    1.0  },  // nothing known
             Case{ "",     "",     1.0, "192",   "",    2.0  },  // a 2x desktop's X resource
             Case{ "",     "",     1.0, "144",   "3",   1.5  },  // Xft.dpi before GDK_SCALE
             Case{ "",     "",     1.0, "",      "2",   2.0  },
             Case{ "",     "",     2.0, "96",    "",    2.0  },  // the framework's own display scale first
             Case{ "",     "1.25", 2.0, "192",   "",    1.25 },  // a person's choice wins over the desktop
             Case{ "1.5",  "1.25", 2.0, "192",   "",    1.5  },  // the environment wins over everything
             Case{ "1.6",  "",     1.0, "",      "",    1.5  },  // rounded to the ladder
             Case{ "huge", "x",    1.0, "-96",   "0",   1.0  },  // garbage is ignored
             Case{ "",     "",     1.0, "120",   "",    1.25 },
         })
    // clang-format on
    {
        UiScale::Sources sources;
        sources.environmentOverride = c.override_;
        sources.remembered = c.remembered;
        sources.frameworkDisplayScale = c.framework;
        sources.xftDpi = c.xftDpi;
        sources.gdkScale = c.gdkScale;
        EXPECT_EQ(UiScale::startScale(sources), c.expected)
            << c.override_ << "|" << c.remembered << "|" << c.framework << "|" << c.xftDpi << "|" << c.gdkScale;
    }
}

TEST(UiScale, ArtSetIsTheSmallestAtLeastAsDenseAndTheWindowFitsTheScreen)
{
    struct Case
    {
        double scale;
        int set;
    };
    // The art set is the smallest whole number not below the scale, e.g. 1.25 uses the 2x set and
    // 2.5 the 3x set.
    for (const Case c : {Case{1.0, 1}, Case{1.25, 2}, Case{1.5, 2}, Case{2.0, 2}, Case{2.5, 3}, Case{3.0, 3}})
        EXPECT_EQ(UiScale::artSetFor(c.scale), c.set) << c.scale;

    const juce::Point<int> panel(431, 241);
    EXPECT_EQ(UiScale::largestFitting(2.0, {0, 0, 3840, 2160}, panel), 2.0);
    EXPECT_EQ(UiScale::largestFitting(3.0, {0, 0, 1280, 760}, panel), 2.5); // 1293 px would not fit
    EXPECT_EQ(UiScale::largestFitting(3.0, {0, 0, 1366, 700}, panel), 2.5); // 723 px would not fit
    // 431 × 2 = 862 px is wider than 800, while 431 × 1.75 ≈ 754 px across and 241 × 1.75 ≈ 422 px
    // down both fit.
    EXPECT_EQ(UiScale::largestFitting(2.0, {0, 0, 800, 600}, panel), 1.75);
    EXPECT_EQ(UiScale::largestFitting(2.0, {0, 0, 300, 200}, panel), 1.0); // never below 1x
}

TEST(ArtSets, EveryPanelPictureHasItsDenserSetsAtExactMultiplesOfItsSize)
{
    ArtScaleGuard guard;
    for (const char* name : {"panel_png", "volume_knob_png", "speed_knob_png", "play_button_png", "fm1_scope_png",
                             "psg4_solo_png", "intro_png"})
    {
        Assets::setArtScale(1);
        const auto base = Assets::art(name);
        ASSERT_TRUE(base.image.isValid()) << name;
        EXPECT_EQ(base.scale, 1);
        for (const int scale : {2, 3})
        {
            Assets::setArtScale(scale);
            const auto dense = Assets::art(name);
            EXPECT_EQ(dense.scale, scale) << name;
            EXPECT_EQ(dense.image.getWidth(), base.image.getWidth() * scale) << name;
            EXPECT_EQ(dense.image.getHeight(), base.image.getHeight() * scale) << name;
        }
    }
}

TEST(ArtSets, TheDenseSetIsDrawnPixelForPixelAtItsScaleAndOnlyScaledDownBetween)
{
    ArtScaleGuard guard;
    // The knob strip holds 127 frames of 41×51; at value 1.0 it shows the last frame.
    FilmStripKnob knob("volume_knob_png", 127, 41, 51);
    knob.setRange(0.0, 1.0);
    knob.setValue(1.0, juce::dontSendNotification);
    knob.setSize(41, 51);

    // At 2x the knob is the 2x strip's last frame, pixel for pixel: nothing was scaled at all.
    Assets::setArtScale(UiScale::artSetFor(2.0));
    const auto strip = Assets::art("volume_knob_png");
    ASSERT_EQ(strip.scale, 2);
    const auto painted = paintAtScale(knob, 2.0);
    ASSERT_EQ(painted.getWidth(), 82);
    int differing = 0;
    for (int y = 0; y < painted.getHeight(); ++y)
        for (int x = 0; x < painted.getWidth(); ++x)
        {
            // In the 2x strip each frame is 102 px tall, so the last frame (index 126) starts at
            // row 126 × 102.
            const auto art = strip.image.getPixelAt(x, 126 * 102 + y);
            const auto shown = painted.getPixelAt(x, y);
            // Only fully opaque art pixels are compared, since translucent ones blend with the
            // black fill.
            if (art.getAlpha() == 255 && art != shown)
                ++differing;
        }
    EXPECT_EQ(differing, 0);

    // At 1.5x the same 2x set is used (scaled down), not the 1x set scaled up.
    Assets::setArtScale(UiScale::artSetFor(1.5));
    EXPECT_EQ(Assets::art("volume_knob_png").scale, 2);
    EXPECT_EQ(paintAtScale(knob, 1.5).getWidth(), 62);
}

TEST(ArtSets, TheTitleBoxGrowsByTheScale)
{
    ArtScaleGuard guard;
    testing_support::TempFolder temp;
    testing_support::VgmWriter writer;
    writer.ym(0, 0x28, 0xF0).wait(44100).end();
    writer.gd3({u"Wide Title Here", u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    PlaybackEngine engine;
    ASSERT_EQ(engine.loadFile(writer.writeTo(temp.file("t.vgm"))), VgmFile::LoadStatus::loaded);
    Display display{engine};
    display.setSize(421, 65);
    // The full intro must run before the playback screen and its title label are shown.
    for (int tick = 0; tick < Display::introFrameCount; ++tick)
        display.timerCallback(); // to the playback screen
    display.updateTitle();
    auto* title = display.findPart("titleLabel");
    ASSERT_NE(title, nullptr);

    Assets::setArtScale(1);
    const auto at1 = brightBox(paintAtScale(*title, 1.0));
    ASSERT_FALSE(at1.isEmpty());
    for (const double scale : {1.5, 2.0})
    {
        Assets::setArtScale(UiScale::artSetFor(scale));
        const auto box = brightBox(paintAtScale(*title, scale));
        // At each scale the lit text's left edge, width and height must grow by the scale factor,
        // within 1.5 px of rounding.
        EXPECT_NEAR(box.getX(), at1.getX() * scale, 1.5) << scale;
        EXPECT_NEAR(box.getWidth(), at1.getWidth() * scale, 1.5) << scale;
        EXPECT_NEAR(box.getHeight(), at1.getHeight() * scale, 1.5) << scale;
    }
}
