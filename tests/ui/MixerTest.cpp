/*
 * Tests the mixer's mute and solo logic against the PlaybackEngine's channel mutes, the routing of
 * interleaved chip samples to each strip's scope, and AudioScopeComponent on its own. For the
 * scope they check how samples map to pixels, that it covers every pixel it owns, when it asks for
 * a repaint, its patch drag and how it percent-encodes file URIs. The last tests drive SampleRing,
 * the buffer that scopes are fed through: one test from a separate producer thread and one with
 * strided pushes into a ring of capacity 8. Scope tests push samples and then call
 * drainPendingSamples before painting, because pushed samples reach the picture only once drained.
 */
#include "UiTestSupport.h"

#include "base/SampleRing.h"
#include "engine/PlaybackEngine.h"
#include "patch/AudioScopeComponent.h"
#include "patch/PatchExporter.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/Mixer.h"

#include <thread>

using namespace ui_testing;

namespace
{
// Reads the engine's mute flag for all 10 channels, i.e. 6 FM channels followed by 4 PSG channels.
std::vector<bool> engineMutes(const PlaybackEngine& engine)
{
    std::vector<bool> flags;
    for (int j = 0; j < 10; ++j)
        flags.push_back(engine.isChannelMuted(j));
    return flags;
}

// Collects the lit state of each strip's mute or solo button, so the tests can compare what is
// shown with what the engine does.
std::vector<bool> lit(Mixer& mixer, bool mute)
{
    std::vector<bool> flags;
    for (int j = 0; j < 10; ++j)
        flags.push_back(mute ? mixer.getStrip(j).getMuteButton().getToggleState()
                             : mixer.getStrip(j).getSoloButton().getToggleState());
    return flags;
}

} // namespace

TEST(Mixer, SoloWinsOverMuteAndMuteChoicesComeBack)
{
    PlaybackEngine engine;
    Mixer mixer(engine);
    const std::vector<bool> none(10, false);

    mixer.toggleMute(0);
    EXPECT_EQ(engineMutes(engine),
              (std::vector<bool>{true, false, false, false, false, false, false, false, false, false}));
    EXPECT_TRUE(mixer.getStrip(0).getMuteButton().getToggleState());

    // While any channel is soloed, every channel that is not soloed is muted in the engine. The
    // mute buttons light up to show this and are disabled.
    mixer.toggleSolo(2);
    mixer.toggleSolo(6);
    const std::vector<bool> allButSoloed{true, true, false, true, true, true, false, true, true, true};
    EXPECT_EQ(engineMutes(engine), allButSoloed);
    EXPECT_EQ(lit(mixer, true), allButSoloed);
    EXPECT_EQ(lit(mixer, false),
              (std::vector<bool>{false, false, true, false, false, false, true, false, false, false}));
    EXPECT_FALSE(mixer.getStrip(4).getMuteButton().isEnabled());

    // A mute choice made under solo is remembered but changes nothing until the solo ends.
    mixer.toggleMute(3); // under solo: nothing audible changes
    EXPECT_EQ(engineMutes(engine), allButSoloed);

    // Once the last solo is released, the engine returns to the remembered mutes: channel 0 from
    // before and channel 3 chosen under solo.
    mixer.toggleSolo(2);
    mixer.toggleSolo(6);
    EXPECT_EQ(engineMutes(engine),
              (std::vector<bool>{true, false, false, true, false, false, false, false, false, false}));
    EXPECT_EQ(lit(mixer, false), none);
    EXPECT_TRUE(mixer.getStrip(4).getMuteButton().isEnabled());
}

TEST(Mixer, ButtonClicksToggleTheirChannel)
{
    PlaybackEngine engine;
    Mixer mixer(engine);
    mixer.getStrip(7).getMuteButton().triggerClick();
    // Button clicks arrive asynchronously, so messages are pumped before checking.
    pumpMessages(10);
    EXPECT_TRUE(mixer.isMuted(7));
    EXPECT_TRUE(engine.isChannelMuted(7));
    mixer.getStrip(1).getSoloButton().triggerClick();
    pumpMessages(10);
    EXPECT_TRUE(mixer.isSoloed(1));
    // Soloing channel 1 mutes the others, which shows as channel 0 being muted.
    EXPECT_TRUE(engine.isChannelMuted(0));
    EXPECT_FALSE(engine.isChannelMuted(1));
}

TEST(Mixer, PushesReachTheirStripsScopes)
{
    PlaybackEngine engine;
    Mixer mixer(engine);
    mixer.setSize(431, 105);
    const float six[6] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f}; // only FM 6 loud
    const float four[4] = {0.1f, 0.1f, 0.9f, 0.1f};            // only PSG 3 loud
    std::vector<float> sixes, fours;
    for (int i = 0; i < 1024; ++i)
    {
        sixes.insert(sixes.end(), six, six + 6);
        fours.insert(fours.end(), four, four + 4);
    }
    // Each frame holds one sample per chip channel: 6 for the FM chip, 4 for the PSG. The 6th FM
    // value goes to strip 5 and the 3rd PSG value to strip 6 + 2 = 8.
    mixer.pushYmSamples(sixes.data(), 1024);
    mixer.pushSnSamples(fours.data(), 1024);
    const juce::Colour trace(0xFFA5B8CE);
    for (int j = 0; j < 10; ++j)
    {
        auto& scope = mixer.getStrip(j).getScope();
        scope.drainPendingSamples();
        // 0.9 reaches near the top; 0.1 stays close to the centre line.
        const int y = scope.getHeight() / 4;
        // Only the two strips fed 0.9 should show the trace a quarter of the way down their scope.
        EXPECT_EQ(paintToImage(scope).getPixelAt(33, y) == trace, j == 5 || j == 8) << j;
    }
}

TEST(AudioScope, DrawsNothingButTheBackgroundForSilenceAndABandForAConstant)
{
    juce::Image background(juce::Image::ARGB, 66, 45, true);
    background.clear(background.getBounds(), juce::Colour(0xFF102040));

    AudioScopeComponent silent(background);
    silent.setSize(66, 45);
    for (int i = 0; i < 2000; ++i)
        silent.pushSample(0.0f);
    silent.drainPendingSamples();
    // Silence draws no trace at all: every sampled row still shows the background colour.
    auto image = paintToImage(silent);
    for (int y : {2, 12, 22, 32, 42})
        EXPECT_EQ(image.getPixelAt(33, y), juce::Colour(0xFF102040)) << y;

    AudioScopeComponent constant(background);
    constant.setSize(66, 45);
    for (int i = 0; i < 2000; ++i)
        constant.pushSample(0.5f);
    constant.drainPendingSamples();
    image = paintToImage(constant);
    // Level +1 maps to y 1 and -1 to y 42: 0.5 reaches y ≈ 11.25 above the centre line y 21.5.
    const juce::Colour trace(0xFFA5B8CE);
    // Levels map as y = 21.5 - level × 20.5, so 0.5 fills from about y 11.25 down to the centre.
    // Row 16 lies inside that band, while row 6 above it and row 30 below the centre stay
    // background.
    for (int x : {5, 33, 60})
    {
        EXPECT_EQ(image.getPixelAt(x, 16), trace) << x;
        EXPECT_EQ(image.getPixelAt(x, 6), juce::Colour(0xFF102040)) << x;
        EXPECT_EQ(image.getPixelAt(x, 30), juce::Colour(0xFF102040)) << x;
    }
}

TEST(AudioScope, IsOpaqueAndCoversEveryPixelOfItsArea)
{
    // The panel is not drawn behind an opaque scope: whatever the scope leaves would show old pixels.
    PlaybackEngine engine;
    Mixer mixer(engine);
    mixer.setSize(431, 105);
    // A scope built with an empty image must still be opaque and paint its whole area itself.
    AudioScopeComponent withoutPicture{juce::Image()};
    withoutPicture.setSize(66, 45);
    std::vector<AudioScopeComponent*> scopes{&withoutPicture};
    for (int j = 0; j < Mixer::numChannels; ++j)
        scopes.push_back(&mixer.getStrip(j).getScope());
    for (auto* scope : scopes)
    {
        EXPECT_TRUE(scope->isOpaque());
        for (int i = 0; i < 2000; ++i)
            scope->pushSample(std::sin(float(i) * 0.05f));
        scope->drainPendingSamples();
        const auto image = paintToImage(*scope); // over opaque black
        int uncovered = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                uncovered += image.getPixelAt(x, y) == juce::Colours::black;
        EXPECT_EQ(uncovered, 0) << scope->getWidth() << "x" << scope->getHeight();
    }
}

TEST(AudioScope, AsksForAPaintOnlyWhenThePictureChanges)
{
    AudioScopeComponent scope{juce::Image()};
    scope.setSize(66, 45);
    auto feed = [&](float value, int count)
    {
        for (int i = 0; i < count; ++i)
            scope.pushSample(value);
        scope.drainPendingSamples();
    };
    auto paintsAfter = [&](float value, int count)
    {
        feed(value, count);
        const bool wanted = scope.needsRepaint();
        paintToImage(scope);
        return wanted;
    };
    // Each call feeds samples, records whether a repaint is wanted, and then paints so the next
    // step starts from a fresh picture.
    EXPECT_TRUE(paintsAfter(0.0f, 0)) << "the first picture";
    EXPECT_FALSE(paintsAfter(0.0f, 3000)) << "silence on a silent trace";
    EXPECT_TRUE(paintsAfter(0.5f, 1));
    EXPECT_TRUE(paintsAfter(0.5f, 100)) << "the step still scrolls across";
    // After 1 + 100 + (numLevels - 101) samples of 0.5, numLevels samples in all, the old zeros
    // have fully scrolled out.
    EXPECT_TRUE(paintsAfter(0.5f, AudioScopeComponent::numLevels - 101)) << "the last old sample leaves";
    EXPECT_FALSE(paintsAfter(0.5f, 500)) << "a held level is a still picture";
    feed(0.9f, 10);
    // The 0.9 blip is fed without painting and then pushed out by later samples, but the picture
    // last painted never showed it, so a repaint is still wanted.
    EXPECT_TRUE(paintsAfter(0.5f, 3 * AudioScopeComponent::numLevels)) << "a blip seen only while drained stays wanted";
    EXPECT_FALSE(paintsAfter(0.5f, 10));
}

TEST(AudioScope, DragsThePatchOfTheChosenFormatOnlyAfterAPause)
{
    juce::Image background(juce::Image::ARGB, 66, 45, true);
    AudioScopeComponent scope(background);
    scope.setSize(66, 45);
    juce::StringArray dragged;
    scope.startExternalDrag = [&](const juce::StringArray& files) { dragged = files; };

    // Without a patch base path there is no file to drag.
    scope.mouseDrag(mouseEventOn(scope));
    EXPECT_TRUE(dragged.isEmpty()); // no pause yet: nothing to hand over

    scope.setPatchBasePath("/tmp/Tune - YM3");
    // PatchExporter is shared through getInstance, so the format is saved here and restored after
    // the cases.
    const int formatBefore = PatchExporter::getInstance()->patchFormat;
    struct Case
    {
        int format;
        const char* file;
    };
    for (const Case c : {Case{PatchExporter::dmp, "file:///tmp/Tune%20-%20YM3.dmp"},
                         Case{PatchExporter::repatch, "file:///tmp/Tune%20-%20YM3.repatch"}, Case{7, ""}})
    {
        dragged.clear();
        PatchExporter::getInstance()->patchFormat = c.format;
        scope.mouseDrag(mouseEventOn(scope));
        EXPECT_EQ(dragged.joinIntoString(""), c.file) << c.format;
    }
    PatchExporter::getInstance()->patchFormat = formatBefore;
}

// Spaces, #, %, +, ?, &, =, ; and the UTF-8 bytes of non-ASCII letters are percent-encoded, while
// letters, '/', '~' and '_' stay as they are.
TEST(AudioScope, DragsFileUrisThatFileManagersReadAsTheSameFile)
{
    struct Case
    {
        const char* path;
        const char* uri;
    };
    // clang-format off
    for (const Case c : {
             Case{ "/run/user/1000/kelvane/Sonic #2 - YM1.dmp", "file:///run/user/1000/kelvane/Sonic%20%232%20-%20YM1.dmp" },
             Case{ "/m/100% - YM6.repatch",                     "file:///m/100%25%20-%20YM6.repatch" },
             Case{ "/m/a+b?c&d=e;f - YM1.dmp",                  "file:///m/a%2Bb%3Fc%26d%3De%3Bf%20-%20YM1.dmp" },
             Case{ "/m/Caf\xc3\xa9 \xe2\x99\xaa/x~y_z.dmp",       "file:///m/Caf%C3%A9%20%E2%99%AA/x~y_z.dmp" },
         })
    // clang-format on
    {
        const auto path = juce::String::fromUTF8(c.path);
        const auto uri = AudioScopeComponent::fileUri(path);
        EXPECT_EQ(uri, c.uri);
        // What a drop target makes of it (JUCE's own, as in the player): the path back, byte for byte.
        EXPECT_EQ(juce::URL::removeEscapeChars(uri.fromFirstOccurrenceOf("file://", false, false)), path);
    }
}

TEST(SampleRing, DeliversEverySampleInOrderOrCountsItAsDropped)
{
    // A 1024-slot ring is filled by 300000 pushes from another thread, so some samples may be
    // dropped while the reader falls behind.
    SampleRing<1024> ring;
    constexpr int total = 300000;
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            for (int i = 1; i <= total; ++i)
                ring.push((float)i);
            done = true;
        });
    float last = 0.0f;
    int received = 0;
    bool ordered = true;
    auto take = [&](const float* run, int count)
    {
        for (int k = 0; k < count; ++k)
        {
            // The producer pushes 1, 2, 3, … in order, so any sample received out of order breaks
            // the strictly rising sequence.
            ordered = ordered && run[k] > last;
            last = run[k];
        }
        received += count;
    };
    while (!done)
        ring.drain(take);
    audio.join();
    // A last drain after join collects whatever was pushed after the loop's final check.
    ring.drain(take);
    EXPECT_TRUE(ordered);
    // Every sample is accounted for: it is either received or counted as dropped.
    EXPECT_EQ(received + (int)ring.droppedCount(), total);
    EXPECT_GT(received, 0);
}

TEST(SampleRing, TakesAStridedRunInOrderAndDropsWhatDoesNotFit)
{
    // With capacity 8, six values fit first; of the next four, only two fit and the other two are
    // counted as dropped.
    SampleRing<8> ring;
    const float pairs[] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
    ring.pushStrided(pairs, 2, 6);     // 1-6
    ring.pushStrided(pairs + 1, 2, 4); // -1..-4: two fit
    std::vector<float> got;
    ring.drain([&](const float* run, int count) { got.insert(got.end(), run, run + count); });
    EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4, 5, 6, -1, -2}));
    EXPECT_EQ(ring.droppedCount(), 2u);
    // A count of zero pushes nothing.
    ring.pushStrided(pairs, 2, 0);
    ring.pushStrided(pairs, 2, 5); // wraps around the end
    got.clear();
    ring.drain([&](const float* run, int count) { got.insert(got.end(), run, run + count); });
    EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4, 5}));
}
