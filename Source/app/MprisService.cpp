/*
 * Exposes the player on the session bus under the MPRIS interfaces, with all bus work on its own
 * thread that runs a private GLib main context. That thread connects, writes the cover picture,
 * registers both interfaces from the introspection XML at one object path, takes a bus name and
 * runs the loop; it answers property reads from its own copy of the state. Method calls and
 * property writes become actions posted to the message thread, where they act on the controls and
 * then publish the resulting state. Each publish compares the panel's snapshot with the last one
 * and queues an update onto the bus context, which replaces the copy and emits PropertiesChanged
 * and Seeked. The destructor unhooks the panel, queues a quit into the loop, cancels any blocking
 * call and joins the thread.
 */
#include "app/MprisService.h"

#include "app/SingleInstance.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
const char* const ROOT_INTERFACE = "org.mpris.MediaPlayer2";
const char* const PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
// The cover's file name inside the art folder; writeArt and removeArt both build its path from it.
const char* const ART_FILE_NAME = "mpris-art.png";

// Builds a D-Bus string array ("as"); like the other readers it returns a floating value, which
// the GDBus call that receives it takes over.
GVariant* stringList(std::initializer_list<const char*> items)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const char* item : items)
        g_variant_builder_add(&builder, "s", item);
    return g_variant_builder_end(&builder);
}

/** The author tag as a list: composers are often given as "A, B", "A & B" or "A / B". */
GVariant* artistList(const juce::String& author)
{
    juce::StringArray names;
    // Splits on any of the four characters, with no quote characters: "A & B" gives " A " and " B
    // ", trimmed below. An author made only of separators gives an empty list.
    names.addTokens(author, ",;&/", "");
    names.trim();
    names.removeEmptyStrings();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& name : names)
        g_variant_builder_add(&builder, "s", name.toRawUTF8());
    return g_variant_builder_end(&builder);
}

using PropertyReader = std::function<GVariant*(const MediaPlayerState&, const juce::String& artUri)>;
// One readable property: the interface and name to match, and a reader that builds its value from
// a state snapshot and the art URI.
struct PropertyEntry
{
    const char* interfaceName;
    const char* name;
    PropertyReader read;
};

GVariant* boolean(bool value)
{
    return g_variant_new_boolean(value ? TRUE : FALSE);
}

// Every property named in the introspection XML has an entry here. A pair missing from the table
// makes property() return null, which the getter reports as an unknown property.
const std::vector<PropertyEntry>& propertyTable()
{
    using State = const MediaPlayerState&;
    using Art = const juce::String&;
    static const std::vector<PropertyEntry> table{
        {ROOT_INTERFACE, "CanQuit", [](State, Art) { return boolean(true); }},
        {ROOT_INTERFACE, "CanRaise", [](State, Art) { return boolean(true); }},
        {ROOT_INTERFACE, "HasTrackList", [](State, Art) { return boolean(false); }},
        {ROOT_INTERFACE, "Identity", [](State, Art) { return g_variant_new_string("Kelvane"); }},
        {ROOT_INTERFACE, "DesktopEntry", [](State, Art) { return g_variant_new_string("kelvane"); }},
        {ROOT_INTERFACE, "SupportedUriSchemes", [](State, Art) { return stringList({"file"}); }},
        {ROOT_INTERFACE, "SupportedMimeTypes",
         [](State, Art) {
             return stringList({"audio/x-vgm", "audio/x-vgz"});
         }},
        {PLAYER_INTERFACE, "PlaybackStatus",
         [](State s, Art) { return g_variant_new_string(MediaPlayerMapping::playbackStatusName(s.status)); }},
        {PLAYER_INTERFACE, "LoopStatus",
         [](State s, Art) { return g_variant_new_string(MediaPlayerMapping::loopStatusName(s.loopMode)); }},
        {PLAYER_INTERFACE, "Rate", [](State s, Art) { return g_variant_new_double(s.rate); }},
        {PLAYER_INTERFACE, "Metadata", [](State s, Art art) { return MprisProperties::metadata(s, art); }},
        {PLAYER_INTERFACE, "Volume", [](State s, Art) { return g_variant_new_double(s.volume); }},
        {PLAYER_INTERFACE, "Position",
         [](State s, Art) { return g_variant_new_int64(MediaPlayerMapping::toMicroseconds(s.positionSeconds)); }},
        {PLAYER_INTERFACE, "MinimumRate",
         [](State, Art) { return g_variant_new_double(MediaPlayerMapping::minimumRate); }},
        {PLAYER_INTERFACE, "MaximumRate",
         [](State, Art) { return g_variant_new_double(MediaPlayerMapping::maximumRate); }},
        {PLAYER_INTERFACE, "CanGoNext", [](State s, Art) { return boolean(s.canGoNext); }},
        {PLAYER_INTERFACE, "CanGoPrevious", [](State s, Art) { return boolean(s.canGoPrevious); }},
        {PLAYER_INTERFACE, "CanPlay", [](State s, Art) { return boolean(s.hasTune); }},
        {PLAYER_INTERFACE, "CanPause", [](State s, Art) { return boolean(s.hasTune); }},
        {PLAYER_INTERFACE, "CanSeek", [](State s, Art) { return boolean(s.hasTune); }},
        {PLAYER_INTERFACE, "CanControl", [](State, Art) { return boolean(true); }},
    };
    return table;
}

// Writes one prefixed line to standard error; it keeps no record, so each call prints.
void printOnce(const std::string& line)
{
    std::cerr << "kelvane: " << line << std::endl;
}
} // namespace

// ---- The bus's view of the player ---------------------------------------------------------------------

namespace MprisProperties
{
// Parsed by registerObject, which registers each interface in it separately. Position and
// CanControl are marked as sending no change signal, and changedProperties never names either of
// them.
const char* const INTROSPECTION_XML = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
  </interface>
</node>)";

// Without a tune the dictionary holds only the NoTrack id; with one it also carries the length,
// the title, the url and the art, plus artist, album and track number when present.
GVariant* metadata(const MediaPlayerState& state, const juce::String& artUri)
{
    using namespace MediaPlayerMapping;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(trackObjectPath(state).toRawUTF8()));
    if (state.hasTune)
    {
        const auto& track = state.track;
        // The length is the whole play with loops and fade, not the log's end: the 118 s example
        // gives 118000000.
        g_variant_builder_add(&builder, "{sv}", "mpris:length",
                              g_variant_new_int64(toMicroseconds(track.timing.playLengthSeconds())));
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(displayTitle(track).toRawUTF8()));
        // Artist, album and track number are added only when they have a value.
        if (track.author.isNotEmpty())
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", artistList(track.author));
        if (track.game.isNotEmpty())
            g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(track.game.toRawUTF8()));
        if (track.trackNumber > 0)
            g_variant_builder_add(&builder, "{sv}", "xesam:trackNumber", g_variant_new_int32(track.trackNumber));
        g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(fileUri(track.path).toRawUTF8()));
        // Given even when empty, so that a desktop drops the last track's picture.
        g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(artUri.toRawUTF8()));
    }
    return g_variant_builder_end(&builder);
}

// Linear search on exact interface and property names; null when there is no match, which both the
// getter and emitChanges check.
GVariant* property(const char* interfaceName, const char* propertyName, const MediaPlayerState& state,
                   const juce::String& artUri)
{
    for (const auto& entry : propertyTable())
        if (std::strcmp(entry.interfaceName, interfaceName) == 0 && std::strcmp(entry.name, propertyName) == 0)
            return entry.read(state, artUri);
    return nullptr;
}
} // namespace MprisProperties

// ---- The bus thread -------------------------------------------------------------------------------------

struct MprisService::Bus : std::enable_shared_from_this<Bus>
{
    using Action = std::function<void(MediaPlayerControls&)>;

    // Message thread only.
    MediaPlayerControls* controls = nullptr;
    // The snapshot publishState last compared against; both the property diff and the seek test
    // start from it.
    MediaPlayerState lastState; // as the bus was last told
    // Millisecond-counter time of that snapshot, which gives positionJumped its elapsed time.
    double lastStateMs = 0.0;

    // Made on the message thread before the bus thread starts, freed after it ended.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancellable = nullptr;
    std::thread thread;
    // Set on the bus thread on failure or cancellation and read by publishState, so no more
    // updates are queued once there is no bus.
    std::atomic<bool> gaveUp{false}; // no bus: the message thread stops feeding it
    // Stored by the message thread on every publish, even when nothing is queued, so a Position
    // read between updates is current.
    std::atomic<double> livePositionSeconds{0.0};
    // Guards ownedName, which the bus thread sets and clears and getOwnedName reads from the
    // message thread.
    mutable std::mutex nameLock;
    std::string ownedName;

    // Bus thread only (set before it starts).
    std::string artFolder;
    juce::MemoryBlock artPng;
    std::string artPath;
    juce::String artUri;
    // Replaced by each applied update; every property read and emitted signal is built from it.
    MediaPlayerState state;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* introspection = nullptr;
    // One id per registered interface, released by run when the loop ends.
    std::vector<guint> registrations;
    guint ownerId = 0;
    // With triedInstanceName below, decides in onNameLost whether to retry with the per-process
    // name: only while the plain name has never been held and the per-process one not yet tried.
    bool nameWasOwned = false;
    bool triedInstanceName = false;

    // Frees only what the constructor made; run releases the connection, registrations and
    // introspection on the bus thread.
    ~Bus()
    {
        if (loop != nullptr)
            g_main_loop_unref(loop);
        if (context != nullptr)
            g_main_context_unref(context); // frees the updates still queued
        if (cancellable != nullptr)
            g_object_unref(cancellable);
    }

    // ---- Bus thread ----
    void run()
    {
        // Names the thread so it can be told apart in thread lists.
        pthread_setname_np(pthread_self(), "kelvane-mpris");
        // Making the private context the thread default means the connection, name callbacks and
        // method handlers set up below all dispatch on this loop.
        g_main_context_push_thread_default(context);
        if (connect())
        {
            writeArt();
            if (registerObject())
            {
                // If the plain name already has an owner, goes straight to the per-process name.
                ownName(nameHasOwner(busName) ? instanceName() : std::string(busName));
                // Blocks until the destructor's quit source runs.
                g_main_loop_run(loop);
            }
            // Cleanup runs whether or not registration succeeded: ids gathered so far are
            // released, then the name, the connection and the art file.
            for (auto id : registrations)
                g_dbus_connection_unregister_object(connection, id);
            if (ownerId != 0)
                g_bus_unown_name(ownerId);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            removeArt();
        }
        // Introspection can exist after a failed registration, and is null when connecting failed,
        // so it is freed outside the connection branch.
        if (introspection != nullptr)
            g_dbus_node_info_unref(introspection);
        // Pops the context pushed at the start, as GLib requires the two calls to pair.
        g_main_context_pop_thread_default(context);
    }

    bool connect()
    {
        const auto address = sessionBusAddress();
        if (address.empty())
            return giveUp("no session bus (DBUS_SESSION_BUS_ADDRESS is not set): media keys and desktop "
                          "media controls (MPRIS) are off");
        GError* error = nullptr;
        // Opens a connection of its own, not the process-wide session bus, so closing it in run
        // affects nothing else; the message-bus flag registers it with the bus daemon. The
        // cancellable lets the destructor abort a slow connect.
        connection =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, cancellable, &error);
        if (connection != nullptr)
            return true;
        // Cancellation only comes from the destructor, so that case stops without printing.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        const std::string reason = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        if (cancelled)
        {
            gaveUp = true;
            return false;
        }
        return giveUp("cannot reach the session bus (" + reason + "): media controls (MPRIS) are off");
    }

    // Always returns false, so callers can return its result directly.
    bool giveUp(const std::string& reason)
    {
        printOnce(reason);
        gaveUp = true;
        return false;
    }

    void writeArt()
    {
        std::string reason;
        // Nothing is written without a folder, a picture and a private directory; artUri then
        // stays empty and Metadata sends an empty art URL.
        if (artFolder.empty() || artPng.isEmpty() || !SingleInstance::preparePrivateDirectory(artFolder, reason))
            return;
        // Written beside and renamed over, so that a reader never sees half a picture.
        const auto path = artFolder + "/" + ART_FILE_NAME;
        const auto partPath = path + ".part";
        // O_NOFOLLOW refuses to open through a symbolic link at that path, O_CLOEXEC keeps the
        // descriptor out of child processes, and mode 0600 keeps the picture to the user.
        const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        // One write must store the whole block; a short write counts as failure.
        const bool written = ::write(fd, artPng.getData(), artPng.getSize()) == (ssize_t)artPng.getSize();
        const bool closed = ::close(fd) == 0;
        // On any failed step the part file is removed and no art is published.
        if (!written || !closed || ::rename(partPath.c_str(), path.c_str()) != 0)
        {
            ::unlink(partPath.c_str());
            return;
        }
        artPath = path;
        // artPath is set only after the rename, so removeArt deletes only a file this run put in
        // place.
        artUri = MediaPlayerMapping::fileUri(juce::String::fromUTF8(path.c_str()));
    }

    void removeArt()
    {
        if (!artPath.empty())
            ::unlink(artPath.c_str());
    }

    bool registerObject()
    {
        GError* error = nullptr;
        // Any parse failure gives up before anything is registered.
        introspection = g_dbus_node_info_new_for_xml(MprisProperties::INTROSPECTION_XML, &error);
        if (introspection == nullptr)
        {
            const std::string reason = error->message;
            g_clear_error(&error);
            return giveUp("media controls (MPRIS) are off: " + reason);
        }
        static const GDBusInterfaceVTable vtable{&Bus::onMethodCall, &Bus::onGetProperty, &Bus::onSetProperty, {}};
        // Each interface is registered at the same object path with one shared vtable and this Bus
        // as user data; the first failure stops the loop, leaving earlier ids for run to release.
        for (auto** interface = introspection->interfaces; *interface != nullptr; ++interface)
        {
            const guint id =
                g_dbus_connection_register_object(connection, objectPath, *interface, &vtable, this, nullptr, &error);
            if (id == 0)
            {
                const std::string reason = error->message;
                g_clear_error(&error);
                return giveUp("media controls (MPRIS) are off: " + reason);
            }
            registrations.push_back(id);
        }
        return true;
    }

    // For process 4242 this is the plain name followed by ".instance4242".
    static std::string instanceName() { return std::string(busName) + ".instance" + std::to_string(::getpid()); }

    /** Asked first, so that a second player goes straight for its own name (GLib warns when it
        releases a name it was refused). */
    bool nameHasOwner(const char* name)
    {
        // A blocking call to the bus daemon with a 2 s timeout; the destructor's cancel can end it
        // early.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, cancellable, nullptr);
        gboolean owned = FALSE;
        // A failure, timeout or cancellation leaves the answer false, so the plain name is tried.
        if (reply != nullptr)
        {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    void ownName(const std::string& name)
    {
        // Latches once any name other than the plain one is asked for, so a later loss is not
        // retried again.
        triedInstanceName = triedInstanceName || name != busName;
        // DO_NOT_QUEUE makes a taken name fail at once through onNameLost instead of waiting in
        // line for it.
        ownerId = g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                               &Bus::onNameAcquired, &Bus::onNameLost, this, nullptr);
    }

    // Runs on the bus thread; the lock covers only the copy that getOwnedName reads.
    static void onNameAcquired(GDBusConnection*, const gchar* name, gpointer self)
    {
        auto& bus = *static_cast<Bus*>(self);
        bus.nameWasOwned = true;
        const std::lock_guard<std::mutex> lock(bus.nameLock);
        bus.ownedName = name;
    }

    static void onNameLost(GDBusConnection*, const gchar* name, gpointer self)
    {
        auto& bus = *static_cast<Bus*>(self);
        {
            const std::lock_guard<std::mutex> lock(bus.nameLock);
            bus.ownedName.clear();
        }
        // The fallback applies only to a plain name that was never held; losing a name once owned
        // ends here with a message.
        if (!bus.nameWasOwned && !bus.triedInstanceName)
        {
            // Another player took the plain name meanwhile: the convention's per-process name.
            g_bus_unown_name(bus.ownerId);
            bus.ownName(instanceName());
            return;
        }
        // The service stays connected and registered, but without a name the desktop does not find
        // it.
        printOnce(std::string("media controls (MPRIS) are off: cannot own the bus name ") + name);
    }

    // Acknowledges each call at once with an empty reply and defers the work to the message
    // thread, so the caller never waits on the panel; only OpenUri can answer with an error.
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& bus = *static_cast<Bus*>(self);
        const std::string method = methodName;
        Action action;
        if (method == "OpenUri")
        {
            const gchar* uri = nullptr;
            g_variant_get(parameters, "(&s)", &uri);
            // Returns null for a URI that is not a file URI or does not decode to a local path.
            gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
            if (path == nullptr)
            {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "Kelvane opens local files only (file:// URIs)");
                return;
            }
            const juce::File file(juce::String::fromUTF8(path));
            g_free(path);
            // The file is captured by value, since the action runs later on another thread.
            action = [file](MediaPlayerControls& controls) { controls.mediaOpen(file); };
        }
        else if (method == "Seek")
        {
            gint64 offset = 0;
            g_variant_get(parameters, "(x)", &offset);
            // Offsets are in microseconds: -5000000 becomes a 5 s rewind.
            action = [offset](MediaPlayerControls& controls) { seekBy(controls, (double)offset / 1.0e6); };
        }
        else if (method == "SetPosition")
        {
            const gchar* trackId = nullptr;
            gint64 position = 0;
            g_variant_get(parameters, "(&ox)", &trackId, &position);
            // Copied now, because the borrowed "&o" pointer lives only as long as the parameters.
            const juce::String track = juce::String::fromUTF8(trackId);
            action = [track, position](MediaPlayerControls& controls)
            {
                // The state is read when the action runs, not when the call arrived.
                const auto now = controls.getMediaPlayerState();
                // A position for a track that is no longer playing is stale: ignore it.
                if (!now.hasTune || MediaPlayerMapping::trackObjectPath(now) != track)
                    return;
                const double playSeconds = (double)position / 1.0e6;
                // With 118 s of play, a request for 75 s goes through and one for 120 s is dropped
                // without an error.
                if (now.track.timing.logPositionFor(playSeconds)) // within the track's play length
                    controls.mediaSetPosition(playSeconds);
            };
        }
        else
            action = simpleAction(method); // the method names of the two interfaces do not overlap

        // The empty reply goes out before the action is posted, and also when the name has no
        // action, in which case nothing is posted.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (action)
            bus.post(std::move(action));
    }

    // Exact-name lookup; a name not in the table gives an empty Action, so nothing is posted.
    static Action simpleAction(const std::string& method)
    {
        using Controls = MediaPlayerControls;
        static const std::vector<std::pair<std::string, Action>> table{
            {"Raise", [](Controls& c) { c.mediaRaise(); }},
            {"Quit", [](Controls& c) { c.mediaQuit(); }},
            {"Play", [](Controls& c) { c.mediaPlay(); }},
            {"Pause", [](Controls& c) { c.mediaPause(); }},
            {"Stop", [](Controls& c) { c.mediaStop(); }},
            {"Next", [](Controls& c) { c.mediaNext(); }},
            {"Previous", [](Controls& c) { c.mediaPrevious(); }},
            {"PlayPause",
             [](Controls& c)
             {
                 // Decides on the status at the moment the action runs, so a queued toggle acts on
                 // the state as it then is.
                 if (c.getMediaPlayerState().status == PlaybackStatus::playing)
                     c.mediaPause();
                 else
                     c.mediaPlay();
             }},
        };
        for (const auto& [name, action] : table)
            if (name == method)
                return action;
        return {};
    }

    static void seekBy(MediaPlayerControls& controls, double offsetSeconds)
    {
        const auto now = controls.getMediaPlayerState();
        if (!now.hasTune)
            return;
        // A backward seek stops at 0: a 10 s rewind at 4 s lands at the start.
        const double wanted = std::max(0.0, now.positionSeconds + offsetSeconds);
        // On the last track a seek past the end is dropped.
        if (now.track.timing.logPositionFor(wanted)) // within the track's play length
            controls.mediaSetPosition(wanted);
        else if (now.canGoNext) // past the end: the next track, as the bus asks
            controls.mediaNext();
    }

    // Answers from the bus thread's copy, so a read never waits on the message thread; only the
    // position is taken live from the atomic, since it changes without any update being queued.
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interfaceName,
                                   const gchar* propertyName, GError** error, gpointer self)
    {
        auto& bus = *static_cast<Bus*>(self);
        auto state = bus.state;
        state.positionSeconds = bus.livePositionSeconds.load(std::memory_order_relaxed);
        if (auto* value = MprisProperties::property(interfaceName, propertyName, state, bus.artUri))
            return value;
        // Reached for a pair missing from the property table.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", propertyName);
        return nullptr;
    }

    // Checks the value on the bus thread, then either posts an action and returns TRUE or returns
    // an invalid-argument error: for a loop name it does not know, a negative or NaN rate, or a
    // NaN volume. Out-of-range values are clamped instead, so a rate of 5 becomes 2.
    static gboolean onSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* propertyName,
                                  GVariant* value, GError** error, gpointer self)
    {
        auto& bus = *static_cast<Bus*>(self);
        const std::string name = propertyName;
        Action action;
        if (name == "LoopStatus")
        {
            if (const auto mode = MediaPlayerMapping::loopModeForName(g_variant_get_string(value, nullptr)))
                action = [mode](MediaPlayerControls& c) { c.mediaSetLoopMode(*mode); };
        }
        else if (name == "Rate")
        {
            const double requested = g_variant_get_double(value);
            if (requested == 0.0) // a rate of 0 means pause
                action = [](MediaPlayerControls& c) { c.mediaPause(); };
            else if (const auto rate = MediaPlayerMapping::acceptedRate(requested))
                action = [rate](MediaPlayerControls& c) { c.mediaSetRate(*rate); };
        }
        else if (name == "Volume")
        {
            if (const auto volume = MediaPlayerMapping::acceptedVolume(g_variant_get_double(value)))
                action = [volume](MediaPlayerControls& c) { c.mediaSetVolume(*volume); };
        }
        if (!action)
        {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Invalid value for %s", propertyName);
            return FALSE;
        }
        bus.post(std::move(action));
        return TRUE;
    }

    /** Runs an action on the message thread, unless the service is gone by then. */
    void post(Action action)
    {
        juce::MessageManager::callAsync(
            [weakBus = weak_from_this(), action = std::move(action)]
            {
                if (auto alive = weakBus.lock(); alive != nullptr && alive->controls != nullptr)
                {
                    action(*alive->controls);
                    alive->publishState(); // what the request changed, also where the panel says nothing
                }
            });
    }

    /** Message thread: tells the bus thread what changed since the state it was last told. */
    void publishState()
    {
        if (gaveUp || controls == nullptr)
            return;
        const auto now = controls->getMediaPlayerState();
        const double nowMs = juce::Time::getMillisecondCounterHiRes();
        // Stored on every call, because ordinary play changes only the position and so queues no
        // update.
        livePositionSeconds.store(now.positionSeconds, std::memory_order_relaxed);
        auto changed = MediaPlayerMapping::changedProperties(lastState, now);
        // The millisecond gap is turned into the seconds positionJumped expects.
        const bool seeked = MediaPlayerMapping::positionJumped(lastState, now, (nowMs - lastStateMs) / 1000.0);
        if (!changed.empty() || seeked)
            queue(new Update{this, now, std::move(changed), seeked});
        // The baseline advances even when nothing was queued, so the next diff and the next
        // elapsed time start from this tick.
        lastState = now;
        lastStateMs = nowMs;
    }

    // ---- Queued updates: made on the message thread, applied on the bus thread ----
    struct Update
    {
        // A plain pointer: updates run only on the bus loop, which ends before the Bus is
        // destroyed.
        Bus* bus;
        MediaPlayerState state;
        // The names point at literals in the watched-properties table, so copying the pointers is
        // enough.
        std::vector<const char*> changed;
        bool seeked;
    };

    // Hands the update to an idle source on the bus context; attaching from the message thread
    // wakes that loop. The destroy notify deletes the update whether it ran or the context was
    // freed first.
    void queue(Update* update)
    {
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, &Bus::applyUpdate, update,
                              [](gpointer data) { delete static_cast<Update*>(data); });
        g_source_attach(source, context);
        // The context holds its own reference after attaching, so the local one is dropped.
        g_source_unref(source);
    }

    static gboolean applyUpdate(gpointer data)
    {
        auto& update = *static_cast<Update*>(data);
        auto& bus = *update.bus;
        // The copy is replaced before emitting, so the values sent are this update's.
        bus.state = update.state;
        if (bus.connection != nullptr)
            bus.emitChanges(update.changed, update.seeked);
        return G_SOURCE_REMOVE;
    }

    // Sends one PropertiesChanged with the new values of every changed name and an empty
    // invalidated list, then Seeked when the position jumped.
    void emitChanges(const std::vector<const char*>& changed, bool seeked)
    {
        if (!changed.empty())
        {
            GVariantBuilder values, invalidated;
            g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
            // A name without a reader is skipped rather than sent empty.
            for (const char* name : changed)
                if (auto* value = MprisProperties::property(PLAYER_INTERFACE, name, state, artUri))
                    g_variant_builder_add(&values, "{sv}", name, value);
            // A null destination broadcasts the signal to every listener on the bus.
            g_dbus_connection_emit_signal(
                connection, nullptr, objectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(sa{sv}as)", PLAYER_INTERFACE, &values, &invalidated), nullptr);
        }
        // Seeked carries this update's position in microseconds.
        if (seeked)
            g_dbus_connection_emit_signal(
                connection, nullptr, objectPath, PLAYER_INTERFACE, "Seeked",
                g_variant_new("(x)", (gint64)MediaPlayerMapping::toMicroseconds(state.positionSeconds)), nullptr);
    }

    // Runs once on the bus loop to end it, then removes its own source.
    static gboolean quitLoop(gpointer loop)
    {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
};

// ---- The service (message thread) -----------------------------------------------------------------------

MprisService::MprisService(MediaPlayerControls& controls, std::string artFolder, juce::MemoryBlock artPng)
    : bus(std::make_shared<Bus>())
{
    // The message-thread baseline and the bus thread's copy start from one snapshot, so the first
    // publish compares against what the bus begins by showing.
    bus->lastState = controls.getMediaPlayerState();
    bus->lastStateMs = juce::Time::getMillisecondCounterHiRes();
    bus->controls = &controls;
    bus->state = bus->lastState;
    bus->livePositionSeconds = bus->lastState.positionSeconds;
    bus->artFolder = std::move(artFolder);
    bus->artPng = std::move(artPng);
    // Context, loop and cancellable exist before the thread starts, so the destructor can reach
    // them however far the thread has got.
    bus->context = g_main_context_new();
    bus->loop = g_main_loop_new(bus->context, FALSE);
    bus->cancellable = g_cancellable_new();
    // The thread gets a raw pointer, so only posted actions extend the Bus's life; the destructor
    // joins the thread before the service's own reference goes.
    bus->thread = std::thread([busForThread = bus.get()] { busForThread->run(); });
    // Hooked after the thread starts; updates queued before the loop runs wait in its context.
    controls.onStateChanged = [busForPanel = bus.get()] { busForPanel->publishState(); };
}

// In order: stop new publishes, leave posted actions nothing to act on, ask the loop to quit,
// cancel a blocking call, then join.
MprisService::~MprisService()
{
    if (bus->controls != nullptr)
        bus->controls->onStateChanged = nullptr;
    bus->controls = nullptr; // actions already posted find nobody to act on
    // The quit is a source of the bus's context, so it also lands when the loop has yet to start.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &Bus::quitLoop, bus->loop, nullptr);
    g_source_attach(source, bus->context);
    g_source_unref(source);
    // Ends a connect or NameHasOwner call still in progress, so the join does not wait out its
    // timeout.
    g_cancellable_cancel(bus->cancellable);
    bus->thread.join();
}

// The environment variable comes first; otherwise a socket named "bus" in the runtime directory,
// turned into a unix:path address.
std::string MprisService::sessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0')
        return address;
    // The per-user bus of systemd sessions, which need not be in the environment.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime directory is used.
    if (runtime == nullptr || runtime[0] != '/')
        return {};
    const std::string socketPath = std::string(runtime) + "/bus";
    struct stat info;
    // stat follows links; whatever the path leads to must be a socket.
    if (::stat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    // Characters outside the set allowed in D-Bus addresses are percent-escaped, so a space
    // becomes %20.
    gchar* escaped = g_dbus_address_escape_value(socketPath.c_str());
    std::string result = std::string("unix:path=") + escaped;
    g_free(escaped);
    return result;
}

// Locked because the bus thread sets and clears the name; empty while none is held.
std::string MprisService::getOwnedName() const
{
    const std::lock_guard<std::mutex> lock(bus->nameLock);
    return bus->ownedName;
}
