// The media controls on a private session bus (GLib's GTestDBus runs its own dbus-daemon): what
// a desktop sees of a player, and that its requests reach the player on the message thread only.

#include "../ui/UiTestSupport.h"

#include "app/MprisService.h"

#include <gio/gio.h>

#include <thread>

using namespace ui_testing;

// Registers the JUCE GUI environment once for the whole test program; the service and `pumpUntil`
// rely on a running message manager.
static ::testing::Environment* const juceGui = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

namespace
{
/** A player that records what it is asked, and the thread it is asked on. */
struct FakePlayer : MediaPlayerControls
{
    // The state the service reads through `getMediaPlayerState`; tests edit it directly, and the
    // service only notices once `onStateChanged` is invoked.
    MediaPlayerState state;
    // Every request in arrival order, as text, so one vector comparison checks both the order and
    // the converted arguments.
    std::vector<std::string> calls;
    // Sticky flag: once any request arrives off the message thread it stays true, because `record`
    // ORs into it.
    bool calledOffTheMessageThread = false;

    MediaPlayerState getMediaPlayerState() const override { return state; }
    void record(std::string call)
    {
        calledOffTheMessageThread |= !juce::MessageManager::getInstance()->isThisTheMessageThread();
        calls.push_back(std::move(call));
    }
    void mediaPlay() override { record("play"); }
    void mediaPause() override { record("pause"); }
    void mediaStop() override { record("stop"); }
    void mediaNext() override { record("next"); }
    void mediaPrevious() override { record("previous"); }
    // Two decimals, so 15 seconds is recorded as "position 15.00" and a clamped volume of 1 as
    // "volume 1.00".
    void mediaSetPosition(double seconds) override { record("position " + juce::String(seconds, 2).toStdString()); }
    void mediaSetVolume(double volume) override { record("volume " + juce::String(volume, 2).toStdString()); }
    void mediaSetRate(double rate) override { record("rate " + juce::String(rate, 2).toStdString()); }
    void mediaSetLoopMode(LoopMode mode) override
    {
        record(std::string("loop ") + MediaPlayerMapping::loopStatusName(mode));
    }
    void mediaOpen(const juce::File& file) override { record("open " + file.getFullPathName().toStdString()); }
    void mediaRaise() override { record("raise"); }
    void mediaQuit() override { record("quit"); }
};

// Serial 1 matches the object path "/org/kelvane/Kelvane/track/1" used by `SetPosition`. The
// 60-second end puts a 600-second seek past it. Playing makes `PlayPause` pause.
MediaPlayerState aTune()
{
    MediaPlayerState state;
    state.hasTune = true;
    state.track.path = "/music/tune.vgz";
    state.track.title = "Tune";
    state.track.serial = 1;
    state.track.timing.logEndSeconds = 60.0;
    state.status = PlaybackStatus::playing;
    state.positionSeconds = 5.0;
    return state;
}

struct MprisServiceTest : ::testing::Test
{
    GTestDBus* testBus = nullptr;
    GDBusConnection* client = nullptr;
    FakePlayer player;
    // Only a unique temp name; TearDown deletes it recursively, and the service is expected to
    // place "mpris-art.png" inside it.
    juce::File artFolder = juce::File::createTempFile("mpris-art");

    void SetUp() override
    {
        // GTEST_SKIP leaves `testBus` and `client` null, which is why TearDown checks both before
        // releasing them.
        if (!juce::File("/usr/bin/dbus-daemon").existsAsFile())
            GTEST_SKIP() << "no dbus-daemon";
        testBus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(testBus); // sets DBUS_SESSION_BUS_ADDRESS for this process
        // A message-bus connection says hello to the private daemon, so the client can address the
        // service by its well-known name.
        client =
            g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(testBus),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        ASSERT_NE(client, nullptr);
        // Set before any service starts, so the properties published from the start come from this
        // state.
        player.state = aTune();
    }

    void TearDown() override
    {
        if (client != nullptr)
        {
            g_dbus_connection_close_sync(client, nullptr, nullptr);
            g_object_unref(client);
        }
        if (testBus != nullptr)
        {
            g_test_dbus_down(testBus);
            g_object_unref(testBus);
        }
        artFolder.deleteRecursively();
    }

    std::unique_ptr<MprisService> startService()
    {
        // The art passed is just the 4-byte PNG signature; only the resulting file URL is checked.
        auto service = std::make_unique<MprisService>(player, artFolder.getFullPathName().toStdString(),
                                                      juce::MemoryBlock("\x89PNG", 4));
        // The name stays empty until the bus grants ownership, so the message loop is pumped until
        // it appears.
        EXPECT_TRUE(pumpUntil([&] { return !service->getOwnedName().empty(); }));
        return service;
    }

    /** A property read over the bus, printed; empty on error. */
    std::string get(const std::string& name, const char* property,
                    const char* interfaceName = "org.mpris.MediaPlayer2.Player")
    {
        // Properties.Get replies with a `(v)` tuple; the 2000 ms timeout keeps a silent service
        // from hanging the test.
        GVariant* reply = g_dbus_connection_call_sync(
            client, name.c_str(), MprisService::objectPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", interfaceName, property), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply == nullptr)
            return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // Printing without type annotations gives strings as 'Playing' and the int64 position as
        // bare digits.
        gchar* text = g_variant_print(value, FALSE);
        std::string result = text;
        g_free(text);
        g_variant_unref(value);
        g_variant_unref(reply);
        return result;
    }

    bool call(const std::string& name, const char* method, GVariant* parameters = nullptr,
              const char* interfaceName = "org.mpris.MediaPlayer2.Player")
    {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(client, name.c_str(), MprisService::objectPath, interfaceName, method,
                                        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        // The error text is dropped; callers only learn whether a reply came back.
        g_clear_error(&error);
        if (reply != nullptr)
            g_variant_unref(reply);
        return reply != nullptr;
    }

    bool set(const std::string& name, const char* property, GVariant* value)
    {
        // `g_variant_new` takes ownership of the floating `value`, so callers pass fresh variants
        // without unreferencing them.
        return call(name, "Set", g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", property, value),
                    "org.freedesktop.DBus.Properties");
    }
};
} // namespace

TEST_F(MprisServiceTest, ThePlayerIsOnTheBusWithItsStateFromTheStart)
{
    auto service = startService();
    const auto name = service->getOwnedName();
    EXPECT_EQ(name, MprisService::busName);
    EXPECT_EQ(get(name, "PlaybackStatus"), "'Playing'");
    // 5.0 seconds is published in microseconds: 5.0 × 1,000,000 = 5000000.
    EXPECT_EQ(get(name, "Position"), "5000000");
    EXPECT_EQ(get(name, "Identity", "org.mpris.MediaPlayer2"), "'Kelvane'");
    const auto art = "file://" + artFolder.getChildFile("mpris-art.png").getFullPathName().toStdString();
    EXPECT_NE(get(name, "Metadata").find("'mpris:artUrl': <'" + art + "'>"), std::string::npos)
        << get(name, "Metadata");

    // The panel changes: the bus hears of exactly what changed once the panel says so, and reads it.
    std::vector<std::string> announced;
    // A null sender matches the signal from whichever unique name the service uses.
    const guint subscription = g_dbus_connection_signal_subscribe(
        client, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", MprisService::objectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer list)
        {
            gchar* text = g_variant_print(parameters, FALSE);
            static_cast<std::vector<std::string>*>(list)->push_back(text);
            g_free(text);
        },
        &announced, nullptr);
    // Three fields change, but the expected signal lists only PlaybackStatus and Volume; the new
    // position is seen only by reading it (5.5 s gives 5500000).
    player.state.status = PlaybackStatus::paused;
    player.state.volume = 0.25;
    player.state.positionSeconds = 5.5;
    pumpMessages(200); // nothing polls the panel
    // Drains any signal already queued, so an empty list really means nothing was announced.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(announced.empty());
    // The service installs this callback on the player; the test invokes it the way the panel
    // would.
    ASSERT_TRUE(player.onStateChanged);
    player.onStateChanged();
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            g_main_context_iteration(nullptr, FALSE); // where the client's signals are delivered
            return !announced.empty();
        }));
    g_dbus_connection_signal_unsubscribe(client, subscription);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0],
              "('org.mpris.MediaPlayer2.Player', {'PlaybackStatus': <'Paused'>, 'Volume': <0.25>}, [])");
    EXPECT_EQ(get(name, "PlaybackStatus"), "'Paused'");
    EXPECT_EQ(get(name, "Position"), "5500000");
    service.reset();
    // Destroying the service clears the callback, so the player cannot call into freed memory.
    EXPECT_FALSE(player.onStateChanged) << "the panel no longer calls a service that is gone";
}

TEST_F(MprisServiceTest, RequestsReachThePlayerOnTheMessageThreadOnly)
{
    const auto service = startService();
    const auto name = service->getOwnedName();
    // The tune is playing, so the toggle becomes "pause"; the 10-second seek then moves 5 s to 15
    // s.
    EXPECT_TRUE(call(name, "PlayPause")); // playing: pauses
    EXPECT_TRUE(call(name, "Seek", g_variant_new("(x)", (gint64)10000000)));
    EXPECT_TRUE(call(name, "SetPosition", g_variant_new("(ox)", "/org/kelvane/Kelvane/track/1", (gint64)20000000)));
    // Track 9 does not match serial 1, so this position is ignored and nothing is recorded.
    EXPECT_TRUE(call(name, "SetPosition", g_variant_new("(ox)", "/org/kelvane/Kelvane/track/9", (gint64)1)));
    EXPECT_TRUE(call(name, "Seek", g_variant_new("(x)", (gint64)600000000))); // past the end, nothing next
    EXPECT_TRUE(call(name, "OpenUri", g_variant_new("(s)", "file:///music/a%20b.vgz")));
    // Only file URIs are opened; the earlier one had %20 decoded to a space.
    EXPECT_FALSE(call(name, "OpenUri", g_variant_new("(s)", "http://example.com/a.vgz")));
    // These three requests have no direct request behind them in `expected`: volume 1.5 appears as
    // 1.00, rate 4.0 as 2.00, and rate 0 as a pause.
    EXPECT_TRUE(set(name, "Volume", g_variant_new_double(1.5)));
    EXPECT_TRUE(set(name, "Rate", g_variant_new_double(4.0)));
    EXPECT_TRUE(set(name, "Rate", g_variant_new_double(0.0)));
    EXPECT_TRUE(set(name, "LoopStatus", g_variant_new_string("Playlist")));
    // Shuffle is not a loop status, so the Set fails and nothing is recorded.
    EXPECT_FALSE(set(name, "LoopStatus", g_variant_new_string("Shuffle")));
    EXPECT_TRUE(call(name, "Raise", nullptr, "org.mpris.MediaPlayer2"));

    const std::vector<std::string> expected{"pause",       "position 15.00", "position 20.00", "open /music/a b.vgz",
                                            "volume 1.00", "rate 2.00",      "pause",          "loop Playlist",
                                            "raise"};
    // Requests reach the player later, after being posted to the message thread, so the loop is
    // pumped until all nine have arrived.
    EXPECT_TRUE(pumpUntil([&] { return player.calls.size() >= expected.size(); }));
    EXPECT_EQ(player.calls, expected);
    EXPECT_FALSE(player.calledOffTheMessageThread);
}

TEST_F(MprisServiceTest, ASecondPlayerTakesTheNameOfItsProcess)
{
    const auto first = startService();
    const auto second = startService();
    // The first service already owns the plain name, so the second takes the name with its process
    // id appended.
    EXPECT_EQ(second->getOwnedName(), std::string(MprisService::busName) + ".instance" + std::to_string(getpid()));
    EXPECT_EQ(get(second->getOwnedName(), "CanControl"), "true");
}

TEST(MprisServiceWithoutBus, ThePlayerRunsOnAndTheServiceEndsPromptly)
{
    // Saved so they can be restored; only non-empty values are set back.
    const juce::String address = juce::SystemStats::getEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", {});
    const juce::String runtime = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    // With both unset, `sessionBusAddress` finds no bus at all.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(MprisService::sessionBusAddress(), "");
    FakePlayer player;
    {
        // An empty art folder and art block are enough, since no connection is ever made.
        MprisService service(player, {}, {});
        pumpMessages(100);
        EXPECT_EQ(service.getOwnedName(), "");
    }
    // The service must not touch the player when it has no bus.
    EXPECT_TRUE(player.calls.empty());
    if (address.isNotEmpty())
        setenv("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8(), 1);
    if (runtime.isNotEmpty())
        setenv("XDG_RUNTIME_DIR", runtime.toRawUTF8(), 1);
}
