#pragma once

#include <juce_core/juce_core.h>

#include <map>

/**
    The player's remembered settings: a small text file of "key = value" lines, one setting a line,
    '#' lines for comments, UTF-8. Any part of the program may keep a key of its own here: a key
    this build does not know is kept as it was read and written back unchanged.

    Reading is strict about the shape and lenient about values: a file that is not text of that
    shape (a line without '=', a NUL byte, invalid UTF-8, more than maxBytes) is damaged and ignored
    as a whole, with a one-line note for the caller to print; a value out of its range only falls
    back to that key's default when read. Writing goes to a temporary file beside the target that
    is renamed over it, so a crash never leaves half a file.

    Keys the player keeps (see PlayerSettingsKeys below): loops, fade, volume, speed, playMode,
    lastPack, lastTrack, zoom, asRecorded.
*/
class SettingsFile
{
public:
    static constexpr int maxBytes = 64 * 1024;

    /** $XDG_CONFIG_HOME/kelvane/settings, else ~/.config/kelvane/settings. */
    static juce::File defaultLocation();

    explicit SettingsFile(const juce::File& location) : file(location) {}

    /**
        Reads the file. A missing file is no error (all defaults). A damaged one leaves every key at
        its default and returns a note ("settings file ... is damaged (line 3); using defaults").
    */
    juce::String load();
    /** Writes every key atomically; returns an error text, or empty on success. */
    juce::String save() const;

    /** Parses the file's bytes into values; returns why they are damaged, or empty. */
    static juce::String read(const void* bytes, size_t numBytes, std::map<juce::String, juce::String>& values);
    /** Parses file text into values; returns the 1-based line that breaks the shape, or 0. */
    static int parse(const juce::String& text, std::map<juce::String, juce::String>& values);
    /** The file text for the values, sorted by key. */
    static juce::String format(const std::map<juce::String, juce::String>& values);

    /** A number, or `fallback` when missing, not a number, or outside [minimum, maximum]. */
    double getNumber(const juce::String& key, double fallback, double minimum, double maximum) const;
    /** A text value, or `fallback` when missing. */
    juce::String getText(const juce::String& key, const juce::String& fallback = {}) const;
    /** The index of the value among `choices`, or `fallback` when missing or unknown. */
    int getChoice(const juce::String& key, const juce::StringArray& choices, int fallback) const;

    void setNumber(const juce::String& key, double value);
    /** Sets a text value; line breaks would break the file's shape and become spaces. */
    void setText(const juce::String& key, const juce::String& value);
    void remove(const juce::String& key) { values.erase(key); }

    const juce::File& getFile() const noexcept { return file; }
    const std::map<juce::String, juce::String>& getValues() const noexcept { return values; }

private:
    juce::File file;
    std::map<juce::String, juce::String> values;
};

/** The player's own keys of the settings file, with their ranges and defaults. */
namespace PlayerSettingsKeys
{
// clang-format off
inline const juce::String loops     = "loops";     // passes through a looping track's loop in pack mode, 1-100 (2)
inline const juce::String fade      = "fade";      // fade-out after the last pass, seconds, 0-60 (8)
inline const juce::String volume    = "volume";    // the volume knob, 0-1 (1)
inline const juce::String speed     = "speed";     // the speed knob's position, 0.5-1.5 (1)
inline const juce::String playMode  = "playMode";  // "loop", "pack" or "repeat"
inline const juce::String lastPack  = "lastPack";  // the pack (or file) played last, absolute path
inline const juce::String lastTrack = "lastTrack"; // its track, 1-based
inline const juce::String zoom      = "zoom";      // the panel size a person chose, 1-3 (the desktop's scale)
inline const juce::String asRecorded = "asRecorded"; // "as recorded" timing: "on" or "off" (off)
// clang-format on
} // namespace PlayerSettingsKeys
