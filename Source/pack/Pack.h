#pragma once

#include "engine/VgmFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

/** One tune of a pack, in pack order. */
struct PackTrack
{
    int number = 0;    // 1-based position in the pack's order
    juce::String name; // as the pack names it: a file's name, a playlist's entry, or a zip entry's full name
    juce::File file;   // folder and playlist tracks: the log; zip tracks: the zip itself
    int zipEntry = -1; // the entry's index in the zip, -1 for a file on disk

    /** The name without folders and extension ("03 - Green Hill"), for titles and output names. */
    juce::String getTitle() const;
};

/**
    A pack: the tunes of one soundtrack, given as a folder, an .m3u / .m3u8 playlist, or a .zip.

    Order. The pack's own playlist when it has one (in a folder or anywhere in a zip: the one
    named like the folder or zip, else the first by name), otherwise its .vgm / .vgz files (any case)
    in natural order of their names ("2 - X" before "10 - Y"). A playlist that names no playable
    entry at all gives way to the natural order. Playlist entries that are missing or are not logs
    are skipped and counted.

    A zip is read in memory: its directory when the pack is read, one entry when a track is loaded.
    Nothing is extracted to disk and entry names are only names (a "../x.vgz" entry is a tune called
    "x"). Each entry has the loader's limits (VgmFile::maxLogBytes, the engine's 24 hours); a zip with
    more than maxEntries entries or more than maxContentBytes of content is refused with a reason.

    Reading scans folders and zip directories and loading inflates entries: both are slow work for a
    background thread. A read pack never changes, so several threads may load its tracks at once.
*/
class Pack
{
public:
    enum class Kind
    {
        folder,
        playlist,
        zip
    };

    static constexpr int maxEntries = 10000;                     // zip entries, also tracks of any pack
    static constexpr int64_t maxContentBytes = int64_t(2) << 30; // uncompressed content of a zip
    static constexpr size_t maxPlaylistBytes = size_t(4) << 20;  // a longer "playlist" is no playlist
    static constexpr int64_t maxZipDirectoryBytes = int64_t(64) << 20;

    /** A folder, or a name ending in .zip, .m3u or .m3u8 (any case): what read() takes. */
    static bool isPack(const juce::File& file);
    /** A name ending in .vgm or .vgz, in any case. */
    static bool isLogName(const juce::String& name);

    struct ReadResult
    {
        std::shared_ptr<const Pack> pack; // null when the pack could not be read
        juce::String error;               // a short English reason when it could not

        bool ok() const noexcept { return pack != nullptr; }
    };

    /** Reads the pack's track list. An empty pack is read fine (size() == 0). Never throws. */
    static ReadResult read(const juce::File& source);

    /** Reads a zip held in memory (the bytes are copied); `source` only names it. For the fuzzer and tests. */
    static ReadResult readZipFromMemory(const juce::File& source, const void* bytes, size_t numBytes);

    ~Pack();

    Kind getKind() const noexcept { return kind; }
    const juce::File& getSource() const noexcept { return source; }
    /** The folder's name, or the playlist's or zip's name without extension. */
    const juce::String& getName() const noexcept { return name; }
    /** The playlist that gave the order ("" when the order is natural). */
    const juce::String& getPlaylistName() const noexcept { return playlistName; }

    int size() const noexcept { return int(tracks.size()); }
    bool isEmpty() const noexcept { return tracks.empty(); }
    const std::vector<PackTrack>& getTracks() const noexcept { return tracks; }
    /** Track `index` (0-based); index must be in range. */
    const PackTrack& getTrack(int index) const { return tracks.at(size_t(index)); }

    /** Playlist entries that were skipped: missing, or not named like a log. */
    int getSkippedEntries() const noexcept { return skippedEntries; }

    /**
        Reads and parses track `index` (0-based): a file through VgmFile::load, a zip entry inflated
        into memory (at most VgmFile::maxLogBytes) and parsed by VgmFile::loadFromMemory. The log is
        named after its file, or for a zip entry "<zip path>/<title>.<ext>". Never throws.
    */
    VgmFile::LoadResult loadTrack(int index) const;

    /** The bytes of zip track `index` as stored in the zip (inflated, at most VgmFile::maxLogBytes):
        what its hash is taken of, and what is sent to another machine as a log of its own. */
    VgmFile::LoadStatus readZipEntry(int index, std::vector<uint8_t>& bytes) const;

    /** "03" for track 3: two digits, more when the pack has 100 tracks or more. */
    static juce::String numberText(int number, int total);

private:
    Pack() = default;
    static ReadResult readFolder(const juce::File& folder);
    static ReadResult readPlaylistFile(const juce::File& playlist);
    static ReadResult readZip(const juce::File& source, std::unique_ptr<juce::InputStream> stream,
                              std::unique_ptr<juce::MemoryBlock> bytes);
    void addFilesFromPlaylist(const juce::File& playlistFile, const juce::StringArray& entries);
    void addZipEntriesFromPlaylist(int playlistEntry, const juce::StringArray& entries);

    Kind kind = Kind::folder;
    juce::File source;
    juce::String name;
    juce::String playlistName;
    std::vector<PackTrack> tracks;
    int skippedEntries = 0;

    std::unique_ptr<juce::MemoryBlock> zipBytes; // a zip read from memory
    std::unique_ptr<juce::ZipFile> zip;
    std::vector<juce::String> entryNames; // the zip's entry names, checked as UTF-8
};
