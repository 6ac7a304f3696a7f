/*
 * Tests the front panel's custom widgets in isolation. Each widget is painted into an image with
 * paintToImage, and single pixels are sampled for white, dark or an exact colour. Handlers such as
 * mouseUp, timerCallback, press and releaseAt are called directly, with no window and no real
 * input. numberedStrip fills frame k with grey level k, so a pixel's red channel reads back as the
 * frame that was drawn.
 */
#include "UiTestSupport.h"

#include "ui/CustomLookAndFeel.h"
#include "ui/FilmStripButton.h"
#include "ui/FilmStripKnob.h"
#include "ui/LCDAlert.h"
#include "ui/LCDButton.h"
#include "ui/LCDProgressBar.h"
#include "ui/TimeBar.h"
#include "ui/Volume.h"

using namespace ui_testing;

TEST(FilmStripKnob, ShowsTheFrameOfItsValueTruncated)
{
    struct Case
    {
        double value;
        int frame;
    };
    // 0.5-1.5 like the speed knob; one hundredth of the range below the top is frame 124, not 125.
    for (const Case c : {Case{0.5, 0}, Case{1.5, 126}, Case{1.49, 124}, Case{1.0, 63}})
    {
        // The strip has 127 frames of 4 × 3 pixels, and pixel (2, 1) lies inside the single frame
        // shown.
        FilmStripKnob knob(numberedStrip(127, 4, 3), 127, 4, 3);
        knob.setRange(0.5, 1.5);
        knob.setValue(c.value, juce::dontSendNotification);
        knob.setSize(4, 3);
        EXPECT_EQ(knob.getFrameIndex(), c.frame) << c.value;
        EXPECT_EQ(paintToImage(knob).getPixelAt(2, 1).getRed(), c.frame) << c.value;
    }
}

TEST(FilmStripButton, CutsItsFramesToTheStripAndKeepsFullOpacityWhenDisabled)
{
    // The strip is 16 wide with two 11 px frames: red when off, cyan when on.
    juce::Image strip(juce::Image::ARGB, 16, 22, true);
    strip.clear({0, 0, 16, 11}, juce::Colours::red);
    strip.clear({0, 11, 16, 11}, juce::Colours::cyan);
    CustomLookAndFeel lookAndFeel;
    // The requested width is 17, one more than the strip, and the checks below expect the button
    // to take the strip's 16.
    FilmStripButton button(strip, 17, 11);
    button.setLookAndFeel(&lookAndFeel);
    EXPECT_EQ(button.getWidth(), 16);
    EXPECT_EQ(button.getHeight(), 11);
    EXPECT_TRUE(button.getClickingTogglesState());

    // Disabled, the button still paints exact red and cyan, so no transparency is applied.
    button.setEnabled(false);
    EXPECT_EQ(paintToImage(button).getPixelAt(8, 5), juce::Colours::red);
    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(paintToImage(button).getPixelAt(8, 5), juce::Colours::cyan);
    button.setLookAndFeel(nullptr);
}

TEST(LCDButton, ToggledIsAWhiteBlockAndOffIsAnOutline)
{
    LCDButton button("wav");
    button.setSize(28, 13);
    auto off = paintToImage(button);
    EXPECT_TRUE(isWhite(off.getPixelAt(0, 6)));   // outline
    EXPECT_FALSE(isWhite(off.getPixelAt(2, 11))); // inside, below the text
    button.setToggleState(true, juce::dontSendNotification);
    auto on = paintToImage(button);
    EXPECT_TRUE(isWhite(on.getPixelAt(2, 11)));
    EXPECT_TRUE(isWhite(on.getPixelAt(26, 2)));

    // Disabled (choices during an export): still readable, visibly faint, on or off.
    button.setEnabled(false);
    // Disabled and on, the filled block is no longer white.
    EXPECT_FALSE(isWhite(paintToImage(button).getPixelAt(2, 11)));
    button.setToggleState(false, juce::dontSendNotification);
    EXPECT_FALSE(isWhite(paintToImage(button).getPixelAt(0, 6)));
    // The red level above 40 checks that the faint outline is still visible and not painted out.
    EXPECT_GT(paintToImage(button).getPixelAt(0, 6).getRed(), 40) << "the outline still shows";
}

TEST(LCDProgressBar, FillsFromTheLeftWithItsPercentage)
{
    struct Case
    {
        float value;
        const char* label;
        bool leftFilled, rightFilled;
    };
    // The label is the value times 100 with two decimals, with no limit applied: 1.005 gives
    // 100.50% and -0.2 gives -20.00%. Pixel x 3 is near the left end and x 268 near the right end
    // of the 273 px bar.
    for (const Case c : {Case{0.0f, "0.00%", false, false}, Case{0.5f, "50.00%", true, false},
                         Case{1.005f, "100.50%", true, true}, Case{-0.2f, "-20.00%", false, false}})
    {
        LCDProgressBar bar;
        bar.setSize(273, 13);
        bar.setValue(c.value);
        EXPECT_EQ(LCDProgressBar::labelFor(c.value), c.label);
        auto image = paintToImage(bar);
        EXPECT_EQ(isWhite(image.getPixelAt(3, 11)), c.leftFilled) << c.value;
        EXPECT_EQ(isWhite(image.getPixelAt(268, 11)), c.rightFilled) << c.value;
        EXPECT_TRUE(isWhite(image.getPixelAt(0, 6))) << "outline";
    }
    EXPECT_EQ(LCDProgressBar::labelFor(0.07f), "7.00%");
}

TEST(Volume, FillsAWedgeFromTheLowerLeftCorner)
{
    struct Case
    {
        float level;
        bool nearLeftFilled, middleLowFilled, rightHighFilled;
    };
    // 26 × 9: (5, 7) lies in any non-empty wedge's lower left, (18, 7) needs level > ~0.7,
    // (23, 2) needs a nearly full wedge.
    for (const Case c : {Case{0.0f, false, false, false}, Case{0.5f, true, false, false}, Case{1.0f, true, true, true}})
    {
        Volume volume;
        volume.setSize(26, 9);
        volume.setLevel(c.level);
        auto image = paintToImage(volume);
        EXPECT_EQ(isWhite(image.getPixelAt(5, 7)), c.nearLeftFilled) << c.level;
        EXPECT_EQ(isWhite(image.getPixelAt(18, 7)), c.middleLowFilled) << c.level;
        EXPECT_EQ(isWhite(image.getPixelAt(23, 2)), c.rightHighFilled) << c.level;
        EXPECT_TRUE(isWhite(image.getPixelAt(13, 8))) << "bottom edge";
    }
}

TEST(TimeBar, DrawsTheDiamondAtThePlayOrDragPositionAndSendsSeekOnRelease)
{
    bool tuneLoaded = false;
    TimeBar bar;
    bar.canSeek = [&] { return tuneLoaded; };
    bar.setSize(277, 11);
    int seeks = 0;
    struct Counter : juce::ActionListener
    {
        int& n;
        explicit Counter(int& count) : n(count) {}
        // Adds 1 only for "seek" messages, because the bool converts to 0 or 1.
        void actionListenerCallback(const juce::String& m) override { n += m == "seek"; }
    } counter(seeks);
    bar.addActionListener(&counter);

    bar.setPlayPosition(0.25f);
    auto image = paintToImage(bar);
    EXPECT_TRUE(isWhite(image.getPixelAt(69, 5))); // 277 × 0.25 ≈ 69
    EXPECT_FALSE(isWhite(image.getPixelAt(200, 5)));

    // No tune: press, drag and release do nothing.
    bar.press();
    // canSeek returns false here, so the drag and the release leave no pending seek and a drag
    // position of 0.
    bar.dragTo(200.0f);
    bar.releaseAt(200.0f);
    EXPECT_FALSE(bar.isSeekPending());
    EXPECT_EQ(bar.getDragPosition(), 0.0);

    tuneLoaded = true;
    bar.press();
    // A drag beyond the bar's width is limited to the end, so the marker reads 1.0.
    bar.dragTo(500.0f); // past the right end
    EXPECT_EQ(bar.getMarkerPosition(), 1.0f);
    bar.releaseAt(200.0f);
    EXPECT_TRUE(bar.isSeekPending());
    EXPECT_NEAR(bar.getDragPosition(), 200.0 / 277.0, 1e-6);
    // While a seek is pending, play positions do not move the marker.
    bar.setPlayPosition(0.1f); // the engine still seeking: the marker stays where it was released
    image = paintToImage(bar);
    EXPECT_TRUE(isWhite(image.getPixelAt(200, 5)));
    EXPECT_FALSE(isWhite(image.getPixelAt(28, 5)));
    bar.clearSeekPending();
    EXPECT_EQ(bar.getMarkerPosition(), 0.1f);

    bar.press();
    // A release left of the bar is limited to 0.
    bar.releaseAt(-30.0f); // left of the bar: the start
    EXPECT_EQ(bar.getDragPosition(), 0.0);
    // The seek messages are delivered asynchronously, so pumping is needed before the count. It
    // reaches 2, one for each release made while a tune was loaded.
    pumpMessages();
    bar.removeActionListener(&counter);
    EXPECT_EQ(seeks, 2);
}

TEST(TimeBar, AsksForARepaintOnlyWhenTheDiamondMovesAnEighthOfAPixel)
{
    TimeBar bar;
    bar.canSeek = [] { return true; };
    bar.setSize(277, 11);
    bar.setPlayPosition(0.5f);
    EXPECT_EQ(bar.getShownPosition(), 0.5f);
    // A seven-minute tune moves the diamond about 0.03 px a tick: several ticks make one repaint.
    const float tick = 0.03f / 277.0f;
    for (int ticks = 1; ticks <= 4; ++ticks)
    {
        bar.setPlayPosition(0.5f + float(ticks) * tick);
        EXPECT_EQ(bar.getShownPosition(), 0.5f) << ticks;
    }
    bar.setPlayPosition(0.5f + 5.0f * tick);
    EXPECT_EQ(bar.getShownPosition(), 0.5f + 5.0f * tick);
    // A seek's released position, and the return to the play position, show at once.
    bar.press();
    bar.releaseAt(100.0f);
    EXPECT_EQ(bar.getShownPosition(), 100.0f / 277.0f);
    bar.clearSeekPending();
    EXPECT_EQ(bar.getShownPosition(), 0.5f + 5.0f * tick);
}

TEST(LCDAlert, HidesOnTimeoutSendingItsMessageAndOnClickWithout)
{
    LCDAlert alert;
    juce::StringArray received;
    struct Listener : juce::ActionListener
    {
        juce::StringArray& out;
        explicit Listener(juce::StringArray& o) : out(o) {}
        void actionListenerCallback(const juce::String& m) override { out.add(m); }
    } listener(received);
    alert.addActionListener(&listener);

    alert.show("Audio export done.", 1500, "exportDoneAlertDismiss");
    EXPECT_TRUE(alert.isVisible());
    // Calling the timer directly stands in for the timeout: it hides the alert and sends the
    // message given to show.
    alert.timerCallback();
    EXPECT_FALSE(alert.isVisible());

    alert.show("Please select a destination folder!", 3000, {});
    // A click hides the alert, and the empty message given to show means nothing is sent.
    alert.mouseUp(mouseEventOn(alert));
    EXPECT_FALSE(alert.isVisible());
    alert.timerCallback(); // the timer still fires, with no message to send
    pumpMessages();
    alert.removeActionListener(&listener);
    // Only the timeout of the first alert produced a message.
    EXPECT_EQ(received, juce::StringArray("exportDoneAlertDismiss"));
}
