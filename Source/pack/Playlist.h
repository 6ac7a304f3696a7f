#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/**
    The text side of an .m3u / .m3u8 playlist: decoding its bytes, its entry lines, and where a
    relative entry points. Nothing here touches files, so the pack reader uses it for playlists on
    disk and in zips alike (and the playlist fuzzer feeds it any bytes).
*/
struct Playlist
{
    /**
        The playlist's text. UTF-8 when the name says so (.m3u8) or a byte-order mark does (UTF-16
        marks are honoured too); otherwise UTF-8 when the bytes are valid UTF-8, else Latin-1 (one
        character per byte), which is what old Windows tools wrote.
    */
    static juce::String decode(const void* bytes, size_t numBytes, bool nameSaysUtf8);

    /**
        The entries in order: lines (\n, \r\n or \r) trimmed, without empty lines and '#' lines
        (#EXTM3U, #EXTINF titles), Windows separators turned into '/', file:// URIs into paths.
    */
    static juce::StringArray parseEntries(const juce::String& text);

    /** decode() then parseEntries(). */
    static juce::StringArray read(const void* bytes, size_t numBytes, bool nameSaysUtf8)
    {
        return parseEntries(decode(bytes, numBytes, nameSaysUtf8));
    }

    /** ".m3u" or ".m3u8" at the end of a name, in any case. */
    static bool isPlaylistName(const juce::String& name);
    /** ".m3u8" at the end of a name, in any case. */
    static bool isUtf8PlaylistName(const juce::String& name);

    /** An entry that does not depend on the playlist's folder: "/music/x.vgm", "C:/x.vgm", "//host/x". */
    static bool isAbsoluteEntry(const juce::String& entry);

    /**
        A relative entry resolved inside a zip: `folder` is the playlist's folder as an entry-name
        prefix ("" or "Game/"), "." and ".." steps are applied to the name. Empty when the entry
        climbs above the zip's top (it names nothing inside the zip).
    */
    static juce::String resolveInsideArchive(const juce::String& folder, const juce::String& entry);
};
