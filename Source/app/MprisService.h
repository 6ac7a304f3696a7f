#pragma once

#include "app/MediaPlayerControls.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <string>

typedef struct _GVariant GVariant;

/**
    The player on the D-Bus session bus as an MPRIS 2 media player (media keys, the desktop's media
    widgets, playerctl), with GLib's GIO.

    Threads. The bus has a thread of its own with its own GLib main context and loop: it connects,
    registers /org/mpris/MediaPlayer2, owns the name and answers every call from there. Property
    reads are answered from the bus thread's copy of the player's state; methods and property
    writes are posted to the message thread (juce::MessageManager::callAsync) and carried out there
    through MediaPlayerControls, like a click on the panel. The other way, whenever the panel says
    its state may have changed (MediaPlayerControls::onStateChanged: a transport or knob change, a
    new track, a landed seek, each display tick while it plays) and after each request it carried
    out, the service takes the panel's state on the message thread, compares it with the last one
    and queues what changed to the bus thread as an idle source, which sends PropertiesChanged (and
    Seeked when the position jumped). No timer runs: an idle player costs nothing here. The audio
    thread never meets any of this.

    The name is org.mpris.MediaPlayer2.kelvane, or org.mpris.MediaPlayer2.kelvane.instance<PID>
    when another player holds it. Without a session bus the player runs as before and one line on
    stderr says why the media controls are off. The object is registered, with the first state,
    before the name is asked for, so every property is valid from the moment the name is owned.
*/
class MprisService
{
public:
    static constexpr const char* busName = "org.mpris.MediaPlayer2.kelvane";
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

    /**
        Starts the bus thread (message thread). `artFolder` is the private runtime folder the cover
        picture `artPng` (PNG bytes) goes to; empty or unusable: no picture. `controls` must outlive
        this object.
    */
    MprisService(MediaPlayerControls& controls, std::string artFolder, juce::MemoryBlock artPng);
    /** Leaves the bus, stops the thread and removes the picture (message thread). */
    ~MprisService();

    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    /** The session bus address from the environment: DBUS_SESSION_BUS_ADDRESS, else the socket
        $XDG_RUNTIME_DIR/bus when it exists; empty when there is none (no bus is ever launched). */
    static std::string sessionBusAddress();

    /** The name owned on the bus; empty until it is owned or when there is no bus (any thread). */
    std::string getOwnedName() const;

private:
    struct Bus;
    std::shared_ptr<Bus> bus; // shared with the callbacks posted to the message thread
};

/** The bus's view of the player, built from a state (floating GVariants; GIO takes them). */
namespace MprisProperties
{
/** The root and player interfaces, as the bus introspects them. */
extern const char* const INTROSPECTION_XML;
/** The metadata map a{sv} of the current track; `artUri` empty: the picture is cleared. */
GVariant* metadata(const MediaPlayerState& state, const juce::String& artUri);
/** One property of org.mpris.MediaPlayer2 or its Player interface; null for an unknown one. */
GVariant* property(const char* interfaceName, const char* propertyName, const MediaPlayerState& state,
                   const juce::String& artUri);
} // namespace MprisProperties
