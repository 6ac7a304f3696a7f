// The pack reader: order, playlists in their encodings, zips read in memory, limits.

#include "pack/Pack.h"
#include "pack/Playlist.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cstring>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
/** A tiny log that tells itself apart by its length in samples. */
std::vector<uint8_t> tuneBytes(uint32_t samples)
{
    // One PSG write, then a wait of `samples`. The loaded file's totalSamples equals the argument,
    // so each test can tell which tune was actually loaded.
    return VgmWriter().psg(0x9F).wait(samples).end().build();
}

juce::File writeTune(const juce::File& file, uint32_t samples)
{
    // Parent folders are created first, so nested names such as "sub/3 - Nested.vgm" can be
    // written.
    file.getParentDirectory().createDirectory();
    const auto bytes = tuneBytes(samples);
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

juce::File writeText(const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

/** Test texts are UTF-8 byte strings; juce::String(const char*) would read them as ASCII. */
juce::String utf8(const std::string& bytes)
{
    return juce::String::fromUTF8(bytes.data(), int(bytes.size()));
}

juce::StringArray trackNames(const Pack& pack)
{
    juce::StringArray names;
    for (const auto& track : pack.getTracks())
        names.add(track.name);
    return names;
}

uint32_t loadedSamples(const Pack& pack, int index)
{
    // A failed load returns 0 after the expectation reports its reason, so the helper never
    // dereferences a missing file.
    auto loaded = pack.loadTrack(index);
    EXPECT_TRUE(loaded.ok()) << loaded.reason();
    return loaded.ok() ? loaded.file->getInfo().totalSamples : 0;
}

/** Builds a zip in memory from (name, bytes) pairs, deflated. */
juce::MemoryBlock makeZip(const std::vector<std::pair<juce::String, std::string>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, bytes] : entries)
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 6, name, juce::Time());
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

std::string asString(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

/** Rewrites the uncompressed size of every central directory record of a zip (a lying zip). */
void setDeclaredSizes(juce::MemoryBlock& zip, uint32_t size)
{
    auto* bytes = static_cast<uint8_t*>(zip.getData());
    // The loop scans every offset for the central directory signature "PK\1\2". A record has 46
    // fixed bytes, and its uncompressed size at offset 24 is written little-endian; for example,
    // 0x60000000 becomes 00 00 00 60.
    for (size_t at = 0; at + 46 <= zip.getSize(); ++at)
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 1 && bytes[at + 3] == 2)
            for (int i = 0; i < 4; ++i)
                bytes[at + 24 + size_t(i)] = uint8_t(size >> (8 * i));
}
} // namespace

TEST(Pack, FolderTunesComeInNaturalOrderAndOtherFilesStayOut)
{
    TempFolder tmp;
    const auto folder = tmp.file("Sonic");
    writeTune(folder.getChildFile("10 - Ending.vgz"), 1000);
    writeTune(folder.getChildFile("2 - Marble.vgm"), 200);
    writeTune(folder.getChildFile("1 - Green Hill.VGM"), 100);
    writeTune(folder.getChildFile(".hidden.vgm"), 5);
    writeTune(folder.getChildFile("sub/3 - Nested.vgm"), 5);
    writeText(folder.getChildFile("notes.txt"), "x");
    folder.getChildFile("4 - Folder.vgm").createDirectory();

    const auto read = Pack::read(folder);
    ASSERT_TRUE(read.ok()) << read.error;
    const auto& pack = *read.pack;
    EXPECT_EQ(pack.getKind(), Pack::Kind::folder);
    EXPECT_EQ(pack.getName(), "Sonic");
    // Natural order puts 2 before 10. ".VGM" in upper case and ".vgz" both count as tunes. The
    // hidden file, the file in "sub", the text file and the folder named like a tune are all left
    // out.
    EXPECT_EQ(trackNames(pack), juce::StringArray({"1 - Green Hill.VGM", "2 - Marble.vgm", "10 - Ending.vgz"}));
    // Index 2 is numbered 3, and its title is the file name without the extension.
    EXPECT_EQ(pack.getTrack(2).number, 3);
    EXPECT_EQ(pack.getTrack(2).getTitle(), "10 - Ending");
    // Index 1 loads the 200-sample tune, which shows that the sorted names map to the right files.
    EXPECT_EQ(loadedSamples(pack, 1), 200u);
    EXPECT_EQ(pack.getPlaylistName(), "");
}

TEST(Pack, FolderPlaylistNamedLikeTheFolderWinsAndAnEmptyOneGivesWay)
{
    TempFolder tmp;
    const auto folder = tmp.file("Game");
    writeTune(folder.getChildFile("a.vgm"), 1);
    writeTune(folder.getChildFile("b.vgm"), 2);
    writeTune(folder.getChildFile("c.vgm"), 3);
    writeText(folder.getChildFile("Another.m3u"), "a.vgm\n");
    // "game.m3u" matches the folder name "Game" despite the case and is chosen over "Another.m3u".
    // Only the tunes it lists are in the pack, in its order.
    writeText(folder.getChildFile("game.m3u"), "c.vgm\nb.vgm\n");

    auto read = Pack::read(folder);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(trackNames(*read.pack), juce::StringArray({"c.vgm", "b.vgm"}));
    EXPECT_EQ(read.pack->getPlaylistName(), "game.m3u");

    // A playlist that names nothing playable: the files in natural order instead.
    writeText(folder.getChildFile("game.m3u"), "gone.vgm\n");
    // With "Another.m3u" gone, the only playlist names nothing playable, so every tune in the
    // folder is used.
    folder.getChildFile("Another.m3u").deleteFile();
    read = Pack::read(folder);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(trackNames(*read.pack), juce::StringArray({"a.vgm", "b.vgm", "c.vgm"}));
}

TEST(Pack, PlaylistEntriesResolveAndTheUnplayableAreCounted)
{
    TempFolder tmp;
    const auto list = tmp.file("list");
    // This tune lies outside the playlist's folder. Its absolute path is both the playlist line
    // and the expected track name.
    const auto elsewhere = writeTune(tmp.file("elsewhere/abs.vgz"), 30).getFullPathName().toStdString();
    const std::string cafe = "Caf\xc3\xa9.vgm", nihon = "\xe6\x97\xa5\xe6\x9c\xac.vgm";
    writeTune(list.getChildFile("rel.vgm"), 10);
    writeTune(list.getChildFile("sub/win.vgm"), 20);
    writeTune(list.getChildFile(utf8(cafe)), 40);
    writeTune(list.getChildFile(utf8(nihon)), 50);
    writeTune(list.getChildFile("beside.vgm"), 60);
    writeText(list.getChildFile("cover.png"), "png");

    // The lines are CRLF, with an "#EXTM3U" header, an "#EXTINF" line, a padded backslash path, a
    // missing file, a non-tune, a blank line and a drive path. Only "gone.vgm" and "cover.png"
    // count as skipped, which gives 2.
    const std::string windowsLines = "#EXTM3U\r\n#EXTINF:12,Title\r\nrel.vgm\r\n  sub\\win.vgm  \r\n" + elsewhere +
                                     "\r\ngone.vgm\r\ncover.png\r\n\r\nC:\\Music\\beside.vgm\r\n";
    const std::string cafeUri = "file://" + list.getFullPathName().toStdString() + "/Caf%C3%A9.vgm";
    // clang-format off
    const struct { const char* name; std::string bytes; std::vector<std::string> expected; int skipped; } cases[] = {
        {"plain.m3u",     windowsLines + nihon + "\n",
                          {"rel.vgm", "sub/win.vgm", elsewhere, "C:/Music/beside.vgm", nihon}, 2},
        {"latin.m3u",     "rel.vgm\nCaf\xe9.vgm\n",            {"rel.vgm", cafe}, 0},
        {"marked.m3u",    "\xef\xbb\xbf" + cafe + "\n",        {cafe}, 0},
        {"declared.m3u8", cafe + "\nmissing.vgz",               {cafe}, 1},
        {"uri.m3u",       cafeUri + "\n",                        {list.getFullPathName().toStdString() + "/" + cafe}, 0},
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each playlist is written into the same folder as the tunes and read as a pack of its
        // own.
        const auto read = Pack::read(writeText(list.getChildFile(c.name), c.bytes));
        ASSERT_TRUE(read.ok()) << read.error;
        juce::StringArray expected;
        for (const auto& e : c.expected)
            expected.add(utf8(e));
        EXPECT_EQ(trackNames(*read.pack), expected);
        EXPECT_EQ(read.pack->getSkippedEntries(), c.skipped);
        EXPECT_EQ(read.pack->getKind(), Pack::Kind::playlist);
    }

    const auto read = Pack::read(list.getChildFile("plain.m3u"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.pack->getName(), "plain");
    // The lengths follow plain.m3u's order: rel 10, sub/win 20, elsewhere 30, beside 60 and nihon
    // 50. The "C:\Music" line loads the "beside.vgm" that sits next to the playlist, while its
    // name keeps forward slashes.
    const std::vector<uint32_t> lengths{10, 20, 30, 60, 50};
    for (int index = 0; index < read.pack->size(); ++index)
        EXPECT_EQ(loadedSamples(*read.pack, index), lengths[size_t(index)]);
}

TEST(Pack, PlaylistDecodingFollowsNameMarkAndValidity)
{
    // clang-format off
    const struct { std::string bytes; bool m3u8; juce::String expected; } cases[] = {
        {"Caf\xc3\xa9",                 false, utf8("Caf\xc3\xa9")}, // valid UTF-8
        {"Caf\xe9",                     false, utf8("Caf\xc3\xa9")}, // Latin-1
        {"\xef\xbb\xbf" "Caf\xc3\xa9", false, utf8("Caf\xc3\xa9")}, // UTF-8 mark
        {std::string("\xff\xfe" "C\0a\0f\0\xe9\0", 10), false, utf8("Caf\xc3\xa9")}, // UTF-16
        {"Caf\xe9",                     true,  "Caf?"}, // declared UTF-8 but damaged: no guessing
        {"a\xc0\x89" "b",               true,  "a??b"}, // an overlong tab is not UTF-8
        {"a\xc0\x89" "b",               false, utf8("a\xc3\x80\xc2\x89" "b")}, // so it is Latin-1
        {"\xed\xa0\x80",               true,  "???"},  // a UTF-16 surrogate is not UTF-8 either
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(Playlist::decode(c.bytes.data(), c.bytes.size(), c.m3u8), c.expected) << c.expected;

    // Paths resolve against the playlist's folder inside the archive. ".." may climb to the
    // archive root but not past it, and going past it gives "". Dot segments and doubled slashes
    // are collapsed.
    EXPECT_EQ(Playlist::resolveInsideArchive("Game/", "../Other/x.vgm"), "Other/x.vgm");
    EXPECT_EQ(Playlist::resolveInsideArchive("Game/", "../../x.vgm"), "");
    EXPECT_EQ(Playlist::resolveInsideArchive("", "./a//b.vgm"), "a/b.vgm");
}

TEST(Pack, ZipWithPlaylistPlaysInItsOrderFromMemory)
{
    TempFolder tmp;
    const auto zipFile = tmp.file("Streets.zip");
    const auto zip = makeZip({
        {"Streets/01 - Intro.vgz", asString(tuneBytes(100))},
        {"Streets/02 - Stage.vgm", asString(tuneBytes(200))},
        {"Streets/03 - Boss.VGM", asString(tuneBytes(300))},
        {"Streets/other.m3u", "01 - Intro.vgz\n"},
        {"Streets/Streets.m3u",
         "03 - boss.vgm\r\n#c\r\n./01 - Intro.vgz\r\n../Streets/02 - Stage.vgm\r\n../../x.vgm\r\n"},
        {"__MACOSX/Streets/._01 - Intro.vgz", "junk"},
    });
    zipFile.replaceWithData(zip.getData(), zip.getSize());

    const auto read = Pack::read(zipFile);
    ASSERT_TRUE(read.ok()) << read.error;
    const auto& pack = *read.pack;
    EXPECT_EQ(pack.getKind(), Pack::Kind::zip);
    EXPECT_EQ(pack.getName(), "Streets");
    // The playlist named like the zip, "Streets", is chosen over "other.m3u".
    EXPECT_EQ(pack.getPlaylistName(), "Streets/Streets.m3u");
    // "03 - boss.vgm" matches "03 - Boss.VGM" despite the case, and "#c" is a comment. "./" and
    // "../Streets/" both lead back into "Streets". "../../x.vgm" climbs out of the archive and is
    // the one skipped entry.
    EXPECT_EQ(trackNames(pack),
              juce::StringArray({"Streets/03 - Boss.VGM", "Streets/01 - Intro.vgz", "Streets/02 - Stage.vgm"}));
    EXPECT_EQ(pack.getSkippedEntries(), 1);
    EXPECT_EQ(loadedSamples(pack, 0), 300u);
    EXPECT_EQ(loadedSamples(pack, 2), 200u);
    EXPECT_EQ(pack.loadTrack(1).file->getFile().getFileName(), "01 - Intro.vgz");
    // Only the zip itself sits in the temp folder: the tracks are read from memory, not extracted.
    EXPECT_EQ(tmp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1); // nothing extracted
}

TEST(Pack, ZipWithoutPlaylistAndWithClimbingNamesStaysInMemory)
{
    TempFolder tmp;
    const auto inner = tmp.file("inner");
    inner.createDirectory();
    const auto zip = makeZip({
        {"../../10 - Escape.vgz", asString(tuneBytes(1000))},
        {"/abs/2 - Root.vgm", asString(tuneBytes(200))},
        {"sub/1 - Sub.vgm", asString(tuneBytes(100))},
        {"readme.txt", "x"},
    });
    const auto zipFile = inner.getChildFile("Pack.ZIP");
    zipFile.replaceWithData(zip.getData(), zip.getSize());

    const auto read = Pack::read(zipFile);
    ASSERT_TRUE(read.ok()) << read.error;
    const auto& pack = *read.pack;
    // Without a playlist, the stored names are kept as they are, ".." and the leading slash
    // included.
    EXPECT_EQ(trackNames(pack), juce::StringArray({"../../10 - Escape.vgz", "/abs/2 - Root.vgm", "sub/1 - Sub.vgm"}));
    EXPECT_EQ(pack.getTrack(0).getTitle(), "10 - Escape");
    for (int index = 0; index < pack.size(); ++index)
    {
        auto loaded = pack.loadTrack(index);
        ASSERT_TRUE(loaded.ok());
        // Every loaded file is reported under the zip's own path, so even climbing names never
        // point outside it.
        EXPECT_TRUE(loaded.file->getFile().isAChildOf(zipFile)) << loaded.file->getFile().getFullPathName();
    }
    EXPECT_EQ(loadedSamples(pack, 0), 1000u);
    // Nothing is written beside the zip or in the temp folder around it.
    EXPECT_EQ(inner.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ(tmp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(Pack, ZipsBeyondTheLimitsAreRefusedWithAReason)
{
    std::vector<std::pair<juce::String, std::string>> many;
    // The loop adds maxEntries + 1 empty entries, one more than the limit, so the read is refused
    // before any track loads.
    for (int i = 0; i <= Pack::maxEntries; ++i)
        many.push_back({juce::String(i) + ".vgm", ""});
    auto crowded = makeZip(many);
    auto read = Pack::readZipFromMemory(juce::File("/p/crowded.zip"), crowded.getData(), crowded.getSize());
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error, "more than 10000 entries");

    // Declared sizes of 1.5 GiB each: two such entries are over 2 GiB of content.
    auto swollen = makeZip({{"a.vgm", asString(tuneBytes(1))}, {"b.vgm", asString(tuneBytes(2))}});
    // Two entries at 0x60000000 bytes each declare 0xC0000000 in total, above the 2 GiB cap on the
    // whole pack.
    setDeclaredSizes(swollen, 0x60000000);
    read = Pack::readZipFromMemory(juce::File("/p/swollen.zip"), swollen.getData(), swollen.getSize());
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error, "more than 2 GiB of content");

    // One entry that says it is larger than the loader's budget is refused when loaded.
    auto large = makeZip({{"a.vgm", asString(tuneBytes(1))}});
    // A single entry just over VgmFile::maxLogBytes still lets the pack read succeed. Only
    // loadTrack refuses it, as tooLarge.
    setDeclaredSizes(large, uint32_t(VgmFile::maxLogBytes + 1));
    read = Pack::readZipFromMemory(juce::File("/p/large.zip"), large.getData(), large.getSize());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.pack->loadTrack(0).status, VgmFile::LoadStatus::tooLarge);

    const std::string text = "not a zip at all";
    read = Pack::readZipFromMemory(juce::File("/p/text.zip"), text.data(), text.size());
    // Bytes that are not an archive at all give this reason.
    EXPECT_EQ(read.error, "not a zip file");
}

TEST(Pack, EmptyAndMissingPacks)
{
    TempFolder tmp;
    tmp.file("empty").createDirectory();
    const auto empty = Pack::read(tmp.file("empty"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.pack->isEmpty());
    // Loading index 0 of an empty pack reports missing.
    EXPECT_EQ(empty.pack->loadTrack(0).status, VgmFile::LoadStatus::missing);

    // Reading a nonexistent path fails with a reason rather than giving an empty pack.
    EXPECT_EQ(Pack::read(tmp.file("gone.zip")).error, "file not found");
    // Folders count as packs, and so do playlists by extension in any case; a single tune file
    // does not.
    EXPECT_TRUE(Pack::isPack(tmp.file("empty")));
    EXPECT_TRUE(Pack::isPack(juce::File("/x/a.M3U8")));
    EXPECT_FALSE(Pack::isPack(juce::File("/x/a.vgz")));
    // Numbers are zero-padded to the digit count of the total: 12 gives two digits and 120 gives
    // three.
    EXPECT_EQ(Pack::numberText(3, 12), "03");
    EXPECT_EQ(Pack::numberText(7, 120), "007");
}

TEST(Pack, ZipNamesThatAreNotUtf8BecomeSafeText)
{
    // The zip reader takes stored names as UTF-8 unchecked; a lone lead byte (0xF0) in a folder's
    // name once made the playlist's folder run past its end (found by fuzz_zip_pack).
    auto zip = makeZip({{"GamX/01 - A.vgm", asString(tuneBytes(100))}, {"GamX/list.m3u", "01 - A.vgm\n"}});
    auto* bytes = static_cast<uint8_t*>(zip.getData());
    // Every "GamX" in the archive, in the local headers and the central directory names alike,
    // gets 0xF0 as its fourth byte. The byte after it is '/', so the name is no longer valid
    // UTF-8.
    for (size_t at = 0; at + 4 <= zip.getSize(); ++at)
        if (std::memcmp(bytes + at, "GamX", 4) == 0)
            bytes[at + 3] = 0xF0;
    const auto read = Pack::readZipFromMemory(juce::File("/p/names.zip"), zip.getData(), zip.getSize());
    ASSERT_TRUE(read.ok()) << read.error;
    // The invalid byte becomes '?' in the names, and the playlist still resolves its entry inside
    // that folder.
    EXPECT_EQ(trackNames(*read.pack), juce::StringArray({"Gam?/01 - A.vgm"}));
    EXPECT_EQ(read.pack->getPlaylistName(), "Gam?/list.m3u");
    EXPECT_EQ(loadedSamples(*read.pack, 0), 100u);
}
