/*
 * Reads a pack of logs from a folder, a playlist file, or a zip (on disk or in memory) into a Pack
 * shared read-only once built. For a folder or zip, one playlist inside is chosen: the one named
 * like the pack, else the first in natural order. Its entries give the tracks; if it yields none,
 * every log, sorted naturally, does. Limits on entry count, playlist size, zip content and
 * directory size are checked before the data is read. loadTrack later reads one track, either from
 * its file or by inflating its zip entry, and hands it to VgmFile.
 */
#include "pack/Pack.h"

#include "base/Utf8.h"
#include "pack/Playlist.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <sys/stat.h>

namespace
{
/** Natural order ("2 - X" before "10 - Y", case ignored), ties broken by the exact text so that
    the order never depends on the listing's order. */
bool comesBefore(const juce::String& a, const juce::String& b)
{
    // Two names that differ only in case compare equal naturally; the exact comparison then gives
    // them a fixed order.
    const int natural = a.compareNatural(b, false);
    return natural != 0 ? natural < 0 : a.compare(b) < 0;
}

/** A regular file (not a folder, pipe or device: opening a pipe would block for good). */
bool isRegularFile(const juce::File& file)
{
    struct stat info = {};
    // stat follows links, so a link to a regular file passes.
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

juce::String baseName(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}

juce::String stemOf(const juce::String& path)
{
    const auto base = baseName(path);
    // "a/b.tar.vgz" gives "b.tar"; a name with no dot is kept whole.
    return base.containsChar('.') ? base.upToLastOccurrenceOf(".", false, false) : base;
}

/** Names a zip carries that are not content: folders, macOS resource forks, hidden files. */
bool isZipClutter(const juce::String& name, const juce::ZipFile::ZipEntry& entry)
{
    // A name ending in '/' is a folder entry; a hidden file is judged by its last path part only,
    // so "x/.y.vgm" is clutter.
    return name.isEmpty() || name.endsWithChar('/') || name.startsWith("__MACOSX/") ||
           baseName(name).startsWithChar('.') || entry.isSymbolicLink;
}

/**
    A zip entry's name as safe text. The reader takes the stored bytes as UTF-8 unchecked, and a
    string holding invalid UTF-8 (a lead byte whose sequence runs past the end) is read past its
    end by later string operations: such bytes become '?'.
*/
juce::String cleanEntryName(const juce::String& stored)
{
    const char* bytes = stored.toRawUTF8();
    const auto length = std::strlen(bytes);
    // Well-formed names are returned as they are; only a malformed one is rebuilt.
    if (Utf8::isWellFormed(bytes, length))
        return stored;
    std::string ascii(bytes, length);
    // Every byte with the high bit set becomes '?', well-formed sequences included, leaving plain
    // ASCII.
    for (auto& c : ascii)
        if ((static_cast<unsigned char>(c) & 0x80) != 0)
            c = '?';
    return juce::String(ascii.c_str());
}

/** Reads a whole stream into `out`, refusing more than `limit` bytes. */
enum class ReadOutcome
{
    ok,
    tooLarge
};

// Returns ok at the end of the stream, with everything read appended to `out`.
ReadOutcome readBounded(juce::InputStream& stream, size_t limit, std::vector<uint8_t>& out)
{
    std::array<uint8_t, 65536> chunk;
    try
    {
        for (;;)
        {
            const int got = stream.read(chunk.data(), int(chunk.size()));
            if (got <= 0)
                return ReadOutcome::ok;
            // Checked before appending, so `out` never holds more than `limit` bytes; a stream of
            // exactly `limit` bytes is ok.
            if (out.size() + size_t(got) > limit)
                return ReadOutcome::tooLarge;
            out.insert(out.end(), chunk.data(), chunk.data() + got);
        }
    }
    catch (const std::bad_alloc&)
    {
        // An allocation failure is reported as tooLarge, with the buffer's memory released.
        out.clear();
        out.shrink_to_fit();
        return ReadOutcome::tooLarge;
    }
}

/**
    What the end of a zip says before JUCE's reader trusts it: the entry count and where the
    directory starts. JUCE reads everything from the directory's start to the end of the file into
    memory, so a damaged offset must not turn that into the whole file.
*/
struct ZipEnd
{
    bool found = false;
    int entries = 0;
    int64_t directoryOffset = 0;
};

// Finds the end-of-directory record: 22 bytes, followed by a comment of at most 65535 bytes, so
// only that much of the tail is read.
ZipEnd findZipEnd(juce::InputStream& stream, int64_t length)
{
    constexpr int64_t recordSize = 22, longestComment = 65535;
    ZipEnd end;
    const int64_t tailLength = std::min(length, recordSize + longestComment);
    if (tailLength < recordSize || !stream.setPosition(length - tailLength))
        return end;
    juce::MemoryBlock tail;
    if (stream.readIntoMemoryBlock(tail, ssize_t(tailLength)) != size_t(tailLength))
        return end;
    const auto* bytes = static_cast<const uint8_t*>(tail.getData());
    // Searching backwards from the last place a record fits finds the record nearest the end of
    // the file.
    for (int64_t at = tailLength - recordSize; at >= 0; --at)
    {
        const auto* record = bytes + at;
        if (record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6)
        {
            end.found = true;
            // Little-endian: bytes 10 and 11 give the total entry count, bytes 16 to 19 the
            // directory's offset.
            end.entries = int(record[10] | record[11] << 8);
            end.directoryOffset = int64_t(uint32_t(record[16]) | uint32_t(record[17]) << 8 |
                                          uint32_t(record[18]) << 16 | uint32_t(record[19]) << 24);
            return end;
        }
    }
    return end;
}

juce::String tooManyEntriesReason()
{
    return "more than " + juce::String(Pack::maxEntries) + " entries";
}
} // namespace

juce::String PackTrack::getTitle() const
{
    // Backslashes become '/' first, so a Windows-style entry "Music\01 - X.vgm" gives "01 - X"; an
    // empty stem gives "Track 3" for track 3.
    const auto stem = stemOf(name.replaceCharacter('\\', '/'));
    return stem.isNotEmpty() ? stem : "Track " + juce::String(number);
}

Pack::~Pack() = default;

bool Pack::isPack(const juce::File& file)
{
    const auto fileName = file.getFileName();
    // Judged by name alone (or being a folder); read decides whether the file can really be
    // opened.
    return file.isDirectory() || fileName.endsWithIgnoreCase(".zip") || Playlist::isPlaylistName(fileName);
}

bool Pack::isLogName(const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase(".vgm") || fileName.endsWithIgnoreCase(".vgz");
}

juce::String Pack::numberText(int number, int total)
{
    // numberText(7, 12) gives "07"; numberText(7, 250) gives "007", as wide as the total.
    return juce::String(number).paddedLeft('0', total >= 100 ? juce::String(total).length() : 2);
}

Pack::ReadResult Pack::read(const juce::File& source)
{
    try
    {
        // A folder is checked first; the remaining kinds must exist and be regular files before
        // their name picks the reader.
        if (source.isDirectory())
            return readFolder(source);
        if (!source.exists())
            return {nullptr, "file not found"};
        if (!isRegularFile(source))
            return {nullptr, "not a regular file"};
        if (Playlist::isPlaylistName(source.getFileName()))
            return readPlaylistFile(source);
        if (source.getFileName().endsWithIgnoreCase(".zip"))
            return readZip(source, std::make_unique<juce::FileInputStream>(source), nullptr);
        return {nullptr, "not a pack (a folder, .m3u, .m3u8 or .zip)"};
    }
    catch (const std::bad_alloc&)
    {
        return {nullptr, "too large to read"};
    }
}

Pack::ReadResult Pack::readZipFromMemory(const juce::File& source, const void* bytes, size_t numBytes)
{
    try
    {
        // The copy passes into the Pack (zipBytes) with the stream, so the memory the stream reads
        // outlives the caller's buffer.
        auto copy = std::make_unique<juce::MemoryBlock>(bytes, numBytes);
        auto stream = std::make_unique<juce::MemoryInputStream>(*copy, false);
        return readZip(source, std::move(stream), std::move(copy));
    }
    catch (const std::bad_alloc&)
    {
        return {nullptr, "too large to read"};
    }
}

// ---- Folders and playlists on disk --------------------------------------------------------------

Pack::ReadResult Pack::readFolder(const juce::File& folder)
{
    std::unique_ptr<Pack> pack(new Pack());
    pack->kind = Kind::folder;
    pack->source = folder;
    pack->name = folder.getFileName();

    juce::Array<juce::File> logs, playlists;
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto& file = entry.getFile();
        if (isLogName(file.getFileName()))
        {
            // Refused once maxEntries regular logs are held and one more log-named file turns up.
            if (logs.size() >= maxEntries)
                return {nullptr, "more than " + juce::String(maxEntries) + " tunes"};
            if (isRegularFile(file))
                logs.add(file);
        }
        else if (Playlist::isPlaylistName(file.getFileName()) && isRegularFile(file))
        {
            playlists.add(file);
        }
    }

    const auto byName = [](const juce::File& a, const juce::File& b)
    { return comesBefore(a.getFileName(), b.getFileName()); };
    std::sort(playlists.begin(), playlists.end(), byName);
    std::sort(logs.begin(), logs.end(), byName);

    if (!playlists.isEmpty())
    {
        // The first playlist in natural order, unless one is named like the folder (case ignored).
        auto chosen = playlists.getFirst();
        for (const auto& candidate : playlists)
            if (candidate.getFileNameWithoutExtension().equalsIgnoreCase(pack->name))
            {
                chosen = candidate;
                break;
            }
        juce::MemoryBlock bytes;
        // A playlist that is too large, cannot be read or names no usable log leaves the tracks
        // empty, and the folder's logs are used instead.
        if (chosen.getSize() <= int64_t(maxPlaylistBytes) && chosen.loadFileAsData(bytes))
        {
            pack->addFilesFromPlaylist(chosen, Playlist::read(bytes.getData(), bytes.getSize(),
                                                              Playlist::isUtf8PlaylistName(chosen.getFileName())));
            if (!pack->tracks.empty())
                pack->playlistName = chosen.getFileName();
        }
    }

    if (pack->tracks.empty())
        for (const auto& log : logs)
            pack->tracks.push_back({int(pack->tracks.size()) + 1, log.getFileName(), log, -1});
    return {std::shared_ptr<const Pack>(pack.release()), {}};
}

Pack::ReadResult Pack::readPlaylistFile(const juce::File& playlist)
{
    // The limit is shown in MiB, the shift by 20 dividing bytes by 1024 × 1024.
    if (playlist.getSize() > int64_t(maxPlaylistBytes))
        return {nullptr, "playlist too large (more than " + juce::String(int(maxPlaylistBytes >> 20)) + " MiB)"};
    juce::MemoryBlock bytes;
    if (!playlist.loadFileAsData(bytes))
        return {nullptr, "file cannot be read"};

    std::unique_ptr<Pack> pack(new Pack());
    pack->kind = Kind::playlist;
    pack->source = playlist;
    pack->name = playlist.getFileNameWithoutExtension();
    pack->playlistName = playlist.getFileName();
    pack->addFilesFromPlaylist(playlist, Playlist::read(bytes.getData(), bytes.getSize(),
                                                        Playlist::isUtf8PlaylistName(playlist.getFileName())));
    return {std::shared_ptr<const Pack>(pack.release()), {}};
}

void Pack::addFilesFromPlaylist(const juce::File& playlistFile, const juce::StringArray& entries)
{
    const auto folder = playlistFile.getParentDirectory();
    for (const auto& entry : entries)
    {
        // Entries past maxEntries are counted as skipped rather than failing the whole playlist.
        if (int(tracks.size()) >= maxEntries)
        {
            ++skippedEntries;
            continue;
        }
        // A playlist may point anywhere (that is what playlists do); only logs are taken. A path
        // from another machine ("C:/Music/x.vgm", "/home/someone/x.vgm") is looked for beside the
        // playlist too, where copied packs keep their files.
        juce::File file;
        // A drive-letter path ("C:...") is never opened as given; only its file name may be found
        // beside the playlist.
        const bool windowsPath = entry.length() >= 2 && entry[1] == ':';
        if (Playlist::isAbsoluteEntry(entry) && !windowsPath)
            file = juce::File(entry);
        else if (!windowsPath)
            file = folder.getChildFile(entry);
        // An absolute path that names no regular file here is retried as its last '/'-separated
        // part beside the playlist.
        if (Playlist::isAbsoluteEntry(entry) && !isRegularFile(file))
            file = folder.getChildFile(baseName(entry));

        // Anything not named like a log, or not a regular file, is counted as skipped.
        if (!isLogName(file.getFileName()) || !isRegularFile(file))
        {
            ++skippedEntries;
            continue;
        }
        tracks.push_back({int(tracks.size()) + 1, entry, file, -1});
    }
}

// ---- Zips ---------------------------------------------------------------------------------------

Pack::ReadResult Pack::readZip(const juce::File& source, std::unique_ptr<juce::InputStream> stream,
                               std::unique_ptr<juce::MemoryBlock> bytes)
{
    if (stream == nullptr)
        return {nullptr, "file cannot be read"};
    // A file that failed to open is reported as unreadable before its length is trusted.
    if (auto* fileStream = dynamic_cast<juce::FileInputStream*>(stream.get()); fileStream && !fileStream->openedOk())
        return {nullptr, "file cannot be read"};

    const int64_t length = stream->getTotalLength();
    const auto end = findZipEnd(*stream, length);
    if (!end.found)
        return {nullptr, "not a zip file"};
    // The counts in the end record are checked before JUCE's reader parses the directory.
    if (end.entries > maxEntries)
        return {nullptr, tooManyEntriesReason()};
    // The offset cannot lie past the end, and the span from it to the end is what the reader would
    // load into memory, so it must stay within maxZipDirectoryBytes.
    if (end.directoryOffset > length || length - end.directoryOffset > maxZipDirectoryBytes)
        return {nullptr, "damaged zip file (its directory is out of place)"};
    // findZipEnd moved the stream to the tail; the reader starts from the beginning.
    stream->setPosition(0);

    std::unique_ptr<Pack> pack(new Pack());
    pack->kind = Kind::zip;
    pack->source = source;
    pack->name = source.getFileNameWithoutExtension();
    pack->zipBytes = std::move(bytes);
    // The ZipFile takes ownership of the stream (true), and zipBytes, if any, keeps its memory
    // alive for as long as the Pack lives.
    pack->zip = std::make_unique<juce::ZipFile>(stream.release(), true);
    auto& zip = *pack->zip;

    const int count = zip.getNumEntries();
    // The reader's own count is checked again, in case it differs from the end record's.
    if (count > maxEntries)
        return {nullptr, tooManyEntriesReason()};
    auto& names = pack->entryNames;
    for (int index = 0; index < count; ++index)
        names.push_back(cleanEntryName(zip.getEntry(index)->filename));
    int64_t content = 0;
    std::vector<int> logs, playlists;
    for (int index = 0; index < count; ++index)
    {
        const auto& entry = *zip.getEntry(index);
        // Every entry's stated size counts, clutter included; a negative size counts as zero.
        content += std::max<int64_t>(0, entry.uncompressedSize);
        if (content > maxContentBytes)
            return {nullptr, "more than " + juce::String(int(maxContentBytes >> 30)) + " GiB of content"};
        const auto& name = names[size_t(index)];
        if (isZipClutter(name, entry))
            continue;
        if (isLogName(name))
            logs.push_back(index);
        else if (Playlist::isPlaylistName(name))
            playlists.push_back(index);
    }
    // Indices are sorted by their cleaned names, so the tracks come out in natural order whatever
    // the zip's order.
    const auto byName = [&names](int a, int b) { return comesBefore(names[size_t(a)], names[size_t(b)]); };
    std::sort(logs.begin(), logs.end(), byName);
    std::sort(playlists.begin(), playlists.end(), byName);

    if (!playlists.empty())
    {
        // The playlist whose stem matches the zip's name (case ignored), else the first in order.
        int chosen = playlists.front();
        for (const int candidate : playlists)
            if (stemOf(names[size_t(candidate)]).equalsIgnoreCase(pack->name))
            {
                chosen = candidate;
                break;
            }
        std::unique_ptr<juce::InputStream> entryStream(zip.createStreamForEntry(chosen));
        std::vector<uint8_t> text;
        // A playlist over maxPlaylistBytes, or one that cannot be opened, is ignored, and the
        // zip's logs are used instead.
        if (entryStream != nullptr && readBounded(*entryStream, maxPlaylistBytes, text) == ReadOutcome::ok)
        {
            const auto& playlistName = names[size_t(chosen)];
            pack->addZipEntriesFromPlaylist(
                chosen, Playlist::read(text.data(), text.size(), Playlist::isUtf8PlaylistName(playlistName)));
            if (!pack->tracks.empty())
                pack->playlistName = playlistName;
        }
    }

    if (pack->tracks.empty())
        for (const int index : logs)
            pack->tracks.push_back({int(pack->tracks.size()) + 1, names[size_t(index)], source, index});
    return {std::shared_ptr<const Pack>(pack.release()), {}};
}

void Pack::addZipEntriesFromPlaylist(int playlistEntry, const juce::StringArray& entries)
{
    // Entry names → index, exactly and ignoring case (playlists made on Windows ignore case).
    std::map<juce::String, int> exact, folded;
    // Only log entries that are not clutter can be reached from the playlist.
    for (int index = 0; index < zip->getNumEntries(); ++index)
    {
        const auto& entry = *zip->getEntry(index);
        const auto& name = entryNames[size_t(index)];
        if (isZipClutter(name, entry) || !isLogName(name))
            continue;
        // emplace keeps the first index of a repeated name, so duplicates resolve to the earliest
        // entry.
        exact.emplace(name, index);
        folded.emplace(name.toLowerCase(), index);
    }

    const auto& playlistName = entryNames[size_t(playlistEntry)];
    // The playlist's folder keeps its trailing '/'; a playlist at the top of the zip resolves
    // against "".
    const auto folder = playlistName.containsChar('/') ? playlistName.upToLastOccurrenceOf("/", true, false) : "";
    for (const auto& entry : entries)
    {
        // Inside a zip an absolute path names nothing; its file name may still be beside the playlist.
        const auto wanted =
            Playlist::resolveInsideArchive(folder, Playlist::isAbsoluteEntry(entry) ? baseName(entry) : entry);
        int found = -1;
        // An exact match wins; only without one is the lower-case name tried.
        if (auto it = exact.find(wanted); it != exact.end())
            found = it->second;
        else if (auto folding = folded.find(wanted.toLowerCase()); folding != folded.end())
            found = folding->second;
        // Entries naming no log, and those past maxEntries, are counted as skipped.
        if (found < 0 || int(tracks.size()) >= maxEntries)
        {
            ++skippedEntries;
            continue;
        }
        tracks.push_back({int(tracks.size()) + 1, entryNames[size_t(found)], source, found});
    }
}

VgmFile::LoadStatus Pack::readZipEntry(int index, std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    // An index out of range, or a track on disk, is missing here; only zip tracks are read.
    if (index < 0 || index >= size() || tracks[size_t(index)].zipEntry < 0)
        return VgmFile::LoadStatus::missing;
    const int entryIndex = tracks[size_t(index)].zipEntry;
    const auto* entry = zip->getEntry(entryIndex);
    if (entry == nullptr)
        return VgmFile::LoadStatus::missing;
    // The stored size is only the entry's claim; readBounded below enforces the limit on the bytes
    // actually inflated.
    if (entry->uncompressedSize > int64_t(VgmFile::maxLogBytes))
        return VgmFile::LoadStatus::tooLarge;
    std::unique_ptr<juce::InputStream> stream(zip->createStreamForEntry(entryIndex));
    if (stream == nullptr)
        return VgmFile::LoadStatus::unreadable;
    if (readBounded(*stream, VgmFile::maxLogBytes, bytes) == ReadOutcome::tooLarge)
        return VgmFile::LoadStatus::tooLarge;
    return VgmFile::LoadStatus::loaded;
}

VgmFile::LoadResult Pack::loadTrack(int index) const
{
    VgmFile::LoadResult result;
    if (index < 0 || index >= size())
        return result; // missing
    const auto& track = tracks[size_t(index)];
    // A track on disk goes to VgmFile::load; only a path that exists and is not a regular file is
    // refused here.
    if (track.zipEntry < 0)
    {
        // Checked here: a pipe named like a log must not block the loader.
        if (track.file.exists() && !isRegularFile(track.file))
        {
            result.status = VgmFile::LoadStatus::unreadable;
            return result;
        }
        return VgmFile::load(track.file);
    }

    std::vector<uint8_t> bytes;
    result.status = readZipEntry(index, bytes);
    if (result.status != VgmFile::LoadStatus::loaded)
        return result;

    // The entry's extension, dot included and lower-cased: ".VGZ" becomes ".vgz".
    const auto extension = track.name.fromLastOccurrenceOf(".", true, false).toLowerCase();
    const auto logName = juce::File::createLegalFileName(track.getTitle()) + extension;
    // Gives loadFromMemory a file named after the track's title with that extension, placed under
    // the zip's path; no such file is opened here.
    const juce::File named(source.getFullPathName() + "/" + logName);
    return VgmFile::loadFromMemory(named, bytes.data(), bytes.size());
}
