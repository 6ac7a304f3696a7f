// The player as the desktop's media controls see it: the mappings between the panel and the bus,
// and the properties and metadata built from a state, all without a bus.

#include "app/MprisService.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace MediaPlayerMapping;

namespace
{
// A NaN input, used below to check that rates, volumes and positions reject it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Intro 10 s, loop 60 s (10-70 s), two loops and an 8 s fade: 138 s of play.
TuneTiming loopingTiming()
{
    // 10 s intro + 2 passes × 60 s + 8 s fade = 138 s of play, the figure the length and metadata
    // checks expect.
    TuneTiming timing;
    timing.logEndSeconds = 70.0;
    timing.loopStartSeconds = 10.0;
    timing.looping = true;
    timing.loopsBeforeFade = 2;
    timing.fadeSeconds = 8.0;
    return timing;
}

MediaPlayerState playingState()
{
    MediaPlayerState state;
    state.hasTune = true;
    state.track.path = "/music/Sonic 2/01 - Emerald Hill.vgz";
    state.track.title = "Emerald Hill Zone";
    // Commas, ampersands and slashes each split the author: the metadata test expects four
    // separate artists from this one string.
    state.track.author = "Masato Nakamura, Sega & Someone / Else";
    state.track.game = "Sonic the Hedgehog 2";
    // Serial 7 is the number the metadata test expects at the end of the track id path.
    state.track.serial = 7;
    state.track.timing = loopingTiming();
    state.status = PlaybackStatus::playing;
    // 12 s is inside the intro, so it reads the same on the play scale and the log scale.
    state.positionSeconds = 12.0;
    return state;
}

/** The printed form of a GVariant (sinks a floating one). */
std::string printed(GVariant* value)
{
    // Sinking first means the single unref below frees a floating value handed in by the code
    // under test. Printing with type annotations gives forms such as "int64 138000000".
    g_variant_ref_sink(value);
    gchar* text = g_variant_print(value, TRUE);
    std::string result = text;
    g_free(text);
    g_variant_unref(value);
    return result;
}

/** One entry of a metadata map, printed with its type; empty when absent. */
std::string entry(GVariant* metadata, const char* key)
{
    // The map is sunk and released here, so callers can pass a freshly built metadata value
    // directly.
    g_variant_ref_sink(metadata);
    GVariant* value = g_variant_lookup_value(metadata, key, nullptr);
    g_variant_unref(metadata);
    return value != nullptr ? printed(value) : std::string();
}
} // namespace

TEST(MediaPlayerMapping, PlayLengthAndPositionsFollowTheLoopAndTheFade)
{
    const auto looping = loopingTiming();
    EXPECT_DOUBLE_EQ(looping.playLengthSeconds(), 10.0 + 2 * 60.0 + 8.0);
    auto once = looping;
    once.looping = false;
    // Without the loop, the play length is the log's own end, 70 s. Loops and fade no longer
    // count.
    EXPECT_DOUBLE_EQ(once.playLengthSeconds(), 70.0);

    struct Case
    {
        bool looping;
        double requested;
        std::optional<double> logPosition;
    };
    // clang-format off
    const Case cases[] = {
        { true,  0.0,   0.0  },
        { true,  42.5,  42.5 },
        { true,  70.0,  10.0 }, // the end of the log is the loop point again
        { true,  95.0,  35.0 }, // folded into the loop
        { true,  138.0, 18.0 },
        { true,  138.5, {}   }, // past the play length
        { true,  -1.0,  {}   },
        { true,  notANumber, {} },
        { false, 69.0,  69.0 },
        { false, 70.5,  {}   },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Each case copies the looping timing and changes only the looping flag.
        auto timing = looping;
        timing.looping = c.looping;
        // A looping request folds as 10 + ((t - 10) mod 60) once past the intro. For example, 95 s
        // gives 10 + 25 = 35 s, and 138 s gives 10 + 8 = 18 s. Requests that are negative, NaN or
        // past the play length give no position.
        const auto position = timing.logPositionFor(c.requested);
        ASSERT_EQ(position.has_value(), c.logPosition.has_value()) << c.requested;
        if (position)
        {
            EXPECT_NEAR(*position, *c.logPosition, 1e-9) << c.requested;
        }
    }
}

TEST(MediaPlayerMapping, RatesAndVolumesMapOntoTheKnobsWithinTheirLimits)
{
    // The knob's two halves give back the rate asked for.
    for (double rate : {0.5, 0.75, 1.0, 4.0 / 3.0, 1.5, 2.0})
        EXPECT_NEAR(rateForKnob(knobForRate(rate)), rate, 1e-9) << rate;
    // Between 1 and 4/3 the knob has no position: the nearer end, and the limits clamp.
    EXPECT_EQ(rateForKnob(knobForRate(1.1)), 1.0);
    EXPECT_NEAR(rateForKnob(knobForRate(1.25)), 4.0 / 3.0, 1e-9);
    EXPECT_EQ(knobForRate(0.1), 0.5);
    EXPECT_EQ(knobForRate(9.0), 1.5);
    EXPECT_EQ(rateForKnob(1.5), maximumRate);

    // The bus rate is clamped to the minimum and maximum rates, not to the knob's gap. Zero,
    // negative and NaN rates are refused outright.
    EXPECT_EQ(acceptedRate(1.25), 1.25);
    EXPECT_EQ(acceptedRate(0.2), minimumRate);
    EXPECT_EQ(acceptedRate(3.0), maximumRate);
    for (double refused : {0.0, -1.0, notANumber})
        EXPECT_FALSE(acceptedRate(refused).has_value()) << refused;

    // Volumes clamp into 0 to 1, and only NaN is refused.
    EXPECT_EQ(acceptedVolume(0.5), 0.5);
    EXPECT_EQ(acceptedVolume(-0.5), 0.0);
    EXPECT_EQ(acceptedVolume(1.7), 1.0);
    EXPECT_FALSE(acceptedVolume(notANumber).has_value());
}

TEST(MediaPlayerMapping, NamesTrackIdsAndUris)
{
    for (auto mode : {LoopMode::none, LoopMode::track, LoopMode::playlist})
        EXPECT_EQ(loopModeForName(loopStatusName(mode)), mode);
    // Names are case-sensitive: lowercase "track" is refused, while the state test prints 'Track'.
    EXPECT_FALSE(loopModeForName("track").has_value());
    EXPECT_FALSE(loopModeForName("").has_value());
    EXPECT_STREQ(playbackStatusName(PlaybackStatus::paused), "Paused");

    MediaPlayerState none;
    // With no tune, the track id is the fixed NoTrack path.
    EXPECT_EQ(trackObjectPath(none), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    auto state = playingState();
    const auto first = trackObjectPath(state);
    ++state.track.serial;
    // A new serial gives a new track id even for the same file and tags.
    EXPECT_NE(trackObjectPath(state), first);
    EXPECT_TRUE(g_variant_is_object_path(first.toRawUTF8()));

    // GLib reads back exactly the path we encoded, whatever bytes it holds.
    for (const char* path : {"/music/Sonic 2/01 - Emerald Hill.vgz", "/a/ü#?%&+;=@[].vgm", "/plain/file.vgm"})
    {
        const auto uri = fileUri(juce::String::fromUTF8(path));
        gchar* decoded = g_filename_from_uri(uri.toRawUTF8(), nullptr, nullptr);
        ASSERT_NE(decoded, nullptr) << uri;
        EXPECT_STREQ(decoded, path);
        g_free(decoded);
    }
    // A space becomes %20, and ü becomes its two UTF-8 bytes, %C3%BC.
    EXPECT_EQ(fileUri(juce::String::fromUTF8("/a b/ü.vgz")), "file:///a%20b/%C3%BC.vgz");
}

TEST(MediaPlayerMapping, OnlyThePropertiesThatDependOnAChangeAreReported)
{
    const auto before = playingState();
    using Names = std::set<std::string>;
    // Each edit is made to a copy of the same base state. The names go into a set, so their order
    // does not matter.
    const auto changes = [&](auto edit)
    {
        auto after = before;
        edit(after);
        const auto list = changedProperties(before, after);
        return Names(list.begin(), list.end());
    };
    // A position moved 30 s with nothing else changed is not reported as a changed property.
    EXPECT_EQ(changes([](auto& s) { s.positionSeconds += 30.0; }), Names{});
    EXPECT_EQ(changes([](auto& s) { s.status = PlaybackStatus::paused; }), Names{"PlaybackStatus"});
    EXPECT_EQ(changes([](auto& s) { s.volume = 0.5; }), Names{"Volume"});
    EXPECT_EQ(changes([](auto& s) { s.rate = 2.0; }), Names{"Rate"});
    EXPECT_EQ(changes([](auto& s) { s.loopMode = LoopMode::none; }), Names{"LoopStatus"});
    EXPECT_EQ(changes([](auto& s) { ++s.track.serial; }), Names{"Metadata"});
    EXPECT_EQ(changes([](auto& s) { s.track.timing.fadeSeconds = 3.0; }), Names{"Metadata"});
    EXPECT_EQ(changes([](auto& s) { s.canGoNext = true; }), Names{"CanGoNext"});
    // Losing the tune affects the metadata and the three play, pause and seek capabilities at
    // once.
    EXPECT_EQ(changes([](auto& s) { s.hasTune = false; }), (Names{"Metadata", "CanPlay", "CanPause", "CanSeek"}));
}

TEST(MediaPlayerMapping, APositionThatMovesOtherwiseThanPlayingIsASeek)
{
    struct Case
    {
        const char* what;
        PlaybackStatus before, after;
        double from, to, elapsed;
        bool jumped;
    };
    // clang-format off
    const Case cases[] = {
        { "plays on",                PlaybackStatus::playing, PlaybackStatus::playing, 12.0, 12.04, 0.04, false },
        { "a late tick",             PlaybackStatus::playing, PlaybackStatus::playing, 12.0, 12.6,  0.6,  false },
        { "seek forward",            PlaybackStatus::playing, PlaybackStatus::playing, 12.0, 40.0,  0.04, true  },
        { "back to the loop point",  PlaybackStatus::playing, PlaybackStatus::playing, 69.9, 10.1,  0.04, true  },
        { "started",                 PlaybackStatus::stopped, PlaybackStatus::playing, 12.0, 12.1,  0.1,  false },
        { "paused still",            PlaybackStatus::paused,  PlaybackStatus::paused,  12.0, 12.0,  1.0,  false },
        { "seek while paused",       PlaybackStatus::paused,  PlaybackStatus::paused,  12.0, 10.0,  0.04, true  },
        { "rewound by a second stop", PlaybackStatus::stopped, PlaybackStatus::stopped, 12.0, 0.0,  0.04, true  },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        auto before = playingState(), after = playingState();
        before.status = c.before;
        after.status = c.after;
        before.positionSeconds = c.from;
        after.positionSeconds = c.to;
        // At rate 1, a move about equal to the elapsed time is playing, even from a late 0.6 s
        // tick. A jump of 28 s in 0.04 s, or back to the loop point, counts as a seek. So does any
        // move while paused or stopped.
        EXPECT_EQ(positionJumped(before, after, c.elapsed), c.jumped) << c.what;
    }
    // Twice the speed moves twice as far between ticks.
    auto before = playingState(), after = playingState();
    before.rate = after.rate = 2.0;
    after.positionSeconds = before.positionSeconds + 1.2;
    // At rate 2, a 0.6 s tick should move 1.2 s, so this counts as playing.
    EXPECT_FALSE(positionJumped(before, after, 0.6));
    // A new track starts from its own top: its metadata says so, not a seek.
    ++after.track.serial;
    // The serial has changed, so the drop to zero is a new track, not a seek.
    after.positionSeconds = 0.0;
    EXPECT_FALSE(positionJumped(before, after, 0.04));
}

TEST(MprisProperties, MetadataOfATuneWithAndWithoutTags)
{
    const auto tagged = playingState();
    const juce::String art = "file:///run/user/1000/kelvane/mpris-art.png";
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "mpris:trackid"),
              "objectpath '/org/kelvane/Kelvane/track/7'");
    // The 138 s play length, in microseconds.
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "mpris:length"), "int64 138000000");
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "xesam:title"), "'Emerald Hill Zone'");
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "xesam:artist"),
              "['Masato Nakamura', 'Sega', 'Someone', 'Else']");
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "xesam:album"), "'Sonic the Hedgehog 2'");
    // The file path becomes a percent-encoded file URI, with each space as %20.
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "xesam:url"),
              "'file:///music/Sonic%202/01%20-%20Emerald%20Hill.vgz'");
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "mpris:artUrl"), "'" + art.toStdString() + "'");
    // No track number means the key is left out, not sent as zero.
    EXPECT_EQ(entry(MprisProperties::metadata(tagged, art), "xesam:trackNumber"), "");
    auto inPack = tagged;
    inPack.track.trackNumber = 4;
    EXPECT_EQ(entry(MprisProperties::metadata(inPack, art), "xesam:trackNumber"), "4");

    auto bare = tagged;
    bare.track.title = bare.track.author = bare.track.game = {};
    bare.track.timing.looping = false;
    // Without a title tag, the file's name stands in for the title.
    EXPECT_EQ(entry(MprisProperties::metadata(bare, {}), "xesam:title"), "'01 - Emerald Hill.vgz'");
    // Not looping, the length is the 70 s log end.
    EXPECT_EQ(entry(MprisProperties::metadata(bare, {}), "mpris:length"), "int64 70000000");
    EXPECT_EQ(entry(MprisProperties::metadata(bare, {}), "xesam:artist"), "");
    EXPECT_EQ(entry(MprisProperties::metadata(bare, {}), "xesam:album"), "");
    // The art URL is sent as an empty string even with no art, while empty artist and album keys
    // are omitted.
    EXPECT_EQ(entry(MprisProperties::metadata(bare, {}), "mpris:artUrl"), "''"); // cleared, not left out

    // A state with no tune carries only the NoTrack id.
    EXPECT_EQ(printed(MprisProperties::metadata(MediaPlayerState{}, art)),
              "{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}");
}

TEST(MprisProperties, EveryIntrospectedPropertyHasAValueOfItsType)
{
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(MprisProperties::INTROSPECTION_XML, &error);
    ASSERT_NE(node, nullptr) << error->message;
    std::set<std::string> interfaces;
    for (auto** interface = node->interfaces; *interface != nullptr; ++interface)
    {
        interfaces.insert((*interface)->name);
        // An interface may have no property array at all, so the null pointer is checked as well
        // as the terminator.
        for (auto** property = (*interface)->properties; property != nullptr && *property != nullptr; ++property)
        {
            // Every property is checked both with no tune and while playing. A value whose type
            // follows the state would fail here.
            for (const auto& state : {MediaPlayerState{}, playingState()})
            {
                GVariant* value = MprisProperties::property((*interface)->name, (*property)->name, state, {});
                ASSERT_NE(value, nullptr) << (*property)->name;
                // The value is sunk so that the unref below frees it.
                g_variant_ref_sink(value);
                EXPECT_TRUE(g_variant_is_of_type(value, G_VARIANT_TYPE((*property)->signature))) << (*property)->name;
                g_variant_unref(value);
            }
        }
    }
    g_dbus_node_info_unref(node);
    EXPECT_EQ(interfaces, (std::set<std::string>{"org.mpris.MediaPlayer2", "org.mpris.MediaPlayer2.Player"}));
    // Properties the introspection does not list give no value.
    EXPECT_EQ(MprisProperties::property("org.mpris.MediaPlayer2.Player", "Shuffled", playingState(), {}), nullptr);

    const auto state = playingState();
    const char* const player = "org.mpris.MediaPlayer2.Player";
    // The 12 s position, in microseconds.
    EXPECT_EQ(printed(MprisProperties::property(player, "Position", state, {})), "int64 12000000");
    EXPECT_EQ(printed(MprisProperties::property(player, "PlaybackStatus", state, {})), "'Playing'");
    EXPECT_EQ(printed(MprisProperties::property(player, "LoopStatus", state, {})), "'Track'");
    // With no tune, seeking is reported as not possible.
    EXPECT_EQ(printed(MprisProperties::property(player, "CanSeek", MediaPlayerState{}, {})), "false");
    EXPECT_EQ(printed(MprisProperties::property("org.mpris.MediaPlayer2", "SupportedMimeTypes", state, {})),
              "['audio/x-vgm', 'audio/x-vgz']");
}
