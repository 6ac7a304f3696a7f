/*
 * Tests how `VgmFile` parses in-memory images built by `VgmWriter` and how `VgmFile::load` reads
 * files from disk. Covered are where command data starts for each header version, the version and
 * duration texts, and command bytes kept up to the end command. Data blocks gather into banks, and
 * the loop position is mapped past them. Further cases cover GD3 tag fields, truncated, oversized,
 * gzip-packed or non-log input, and the load status and reason reported for each kind of file. The
 * helpers wrap a byte image in a `VgmFile` under a fixed `/tmp` name.
 */
#include "engine/VgmFile.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
// The parsed bytes come from `image`; the name defaults to a `.vgm` path.
std::unique_ptr<VgmFile> parse(const std::vector<uint8_t>& image, const char* name = "t.vgm")
{
    return std::make_unique<VgmFile>(juce::File("/tmp").getChildFile(name), image.data(), image.size());
}

std::unique_ptr<VgmFile> parse(const juce::MemoryBlock& image)
{
    // Used for `buildGzip` output and named `.vgz`, although `GzipIsDecidedByContent` shows that
    // content, not the name, decides decompression.
    return std::make_unique<VgmFile>(juce::File("/tmp/t.vgz"), image.getData(), image.getSize());
}
} // namespace

// ---- Header and version rules ------------------------------------------------------------------

struct DataStartCase
{
    const char* name;
    uint32_t version;
    uint32_t dataOffsetField; // written at 0x34
    // Per the cases below: 0x34 plus the field when the version honours it, otherwise 0x40. For
    // example, at 0x161 with 0x8C the start is 0x34 + 0x8C = 0xC0.
    uint32_t expectedDataStart;
};

class DataStart : public ::testing::TestWithParam<DataStartCase>
{
};

TEST_P(DataStart, FollowsTheVersionGates)
{
    const auto& c = GetParam();
    VgmWriter w;
    // The version is written first; `field` then puts the offset at 0x34.
    w.version(c.version).field(0x34, c.dataOffsetField).psg(0x9F).end();
    auto image = w.build();
    // Put a recognisable command where a wrong data start would begin reading.
    image.resize(0x100, 0);
    auto f = parse(image);
    EXPECT_EQ(f->getDataStart(), c.expectedDataStart);
}

// At 0x150 and later, 0x34 + 0x0C gives 0x40 and 0x34 + 0x8C gives 0xC0, while a zero field still
// yields 0x40. At 0x110 and 0x101 the field is ignored, and 0x200 also yields 0x40 despite 0x8C.
INSTANTIATE_TEST_SUITE_P(VgmFile, DataStart,
                         ::testing::Values(DataStartCase{"v150_offset_0C", 0x150, 0x0C, 0x40},
                                           DataStartCase{"v150_offset_zero", 0x150, 0, 0x40},
                                           DataStartCase{"v161_offset_8C", 0x161, 0x8C, 0xC0},
                                           DataStartCase{"v110_ignores_offset", 0x110, 0x8C, 0x40},
                                           DataStartCase{"v101", 0x101, 0x8C, 0x40},
                                           DataStartCase{"v200_minor_zero", 0x200, 0x8C, 0x40},
                                           DataStartCase{"v171", 0x171, 0x8C, 0xC0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SummaryCase
{
    uint32_t version;
    uint32_t totalSamples;
    const char* versionText;
    const char* durationText;
};

class Summary : public ::testing::TestWithParam<SummaryCase>
{
};

TEST_P(Summary, VersionAndDurationTexts)
{
    const auto& c = GetParam();
    auto f = parse(VgmWriter().version(c.version).totalSamples(c.totalSamples).end().build());
    EXPECT_EQ(f->getInfo().versionText, c.versionText);
    EXPECT_EQ(f->getInfo().durationText, c.durationText);
    EXPECT_EQ(f->getInfo().totalSamples, c.totalSamples);
}

// Sample counts are cut to whole seconds at 44100 per second: 44099 gives "0:00" and 2646000 (60 ×
// 44100) gives "1:00". Minutes keep counting past 59, so two hours show as "120:00". Version 0x150
// reads "1.50".
INSTANTIATE_TEST_SUITE_P(VgmFile, Summary,
                         ::testing::Values(SummaryCase{0x150, 2646000, "1.50", "1:00"},
                                           SummaryCase{0x171, 44099, "1.71", "0:00"},
                                           SummaryCase{0x101, 44100 * 61, "1.01", "1:01"},
                                           SummaryCase{0x110, 44100 * 3599, "1.10", "59:59"},
                                           SummaryCase{0x160, 44100 * 3600 * 2, "1.60", "120:00"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- Commands, data blocks and the loop point --------------------------------------------------

TEST(VgmFile, CommandsKeepOperandsAndStopAtTheEndCommand)
{
    // 0x66 inside an operand is data, not the end; bytes after the real end are not stored.
    auto f = parse(VgmWriter().ym(0, 0x66, 0x66).psg(0x66).wait(0x6666).end().bytes({0x50, 0x10}).build());
    // Traced: `ym(0, 0x66, 0x66)` → 0x52 0x66 0x66, `psg(0x66)` → 0x50 0x66, `wait(0x6666)` → 0x61
    // 0x66 0x66, then the end byte 0x66. The trailing 0x50 0x10 are dropped.
    const std::vector<uint8_t> expected{0x52, 0x66, 0x66, 0x50, 0x66, 0x61, 0x66, 0x66, 0x66};
    EXPECT_EQ(f->getCommands(), expected);
}

TEST(VgmFile, LoopPointAfterADataBlockIsCorrected)
{
    VgmWriter w;
    // Blocks are not stored among the commands, so a loop offset just past a 100-byte block must
    // map to command index 0.
    w.dataBlock(0, std::vector<uint8_t>(100, 7)).loopHere().psg(0x9F).wait(10).end();
    auto f = parse(w.build());
    EXPECT_TRUE(f->getInfo().hasLoop);
    // The first command after the block is command index 0.
    EXPECT_EQ(f->getLoopPosition(), 0u);
    EXPECT_EQ(f->getCommands()[f->getLoopPosition()], 0x50);
}

TEST(VgmFile, LoopPointBeforeABlockIsNotCorrected)
{
    VgmWriter w;
    // `psg(0x9F)` stores two bytes, so a loop at the wait lands on index 2, which holds 0x61. The
    // later block does not move it.
    w.psg(0x9F).loopHere().wait(5).dataBlock(0, {1, 2, 3}).psg(0x80).end();
    auto f = parse(w.build());
    EXPECT_EQ(f->getLoopPosition(), 2u);
    EXPECT_EQ(f->getCommands()[2], 0x61);
}

TEST(VgmFile, NoLoopWrapsBelowZero)
{
    auto f = parse(VgmWriter().psg(0x9F).end().build());
    EXPECT_FALSE(f->getInfo().hasLoop);
    // The expected value is 0 minus 0x40 in unsigned arithmetic.
    EXPECT_EQ(f->getLoopPosition(), 0u - 0x40u);
}

TEST(VgmFile, DataBlocksGatherIntoBanks)
{
    VgmWriter w;
    // Blocks of one type append into one bank: type 0 holds 10 + 20 = 30 bytes and type 1 holds
    // its 5. Type-0 blocks are also kept individually, in order, and only the end byte remains
    // among the commands.
    w.dataBlock(0, std::vector<uint8_t>(10, 1))
        .dataBlock(1, std::vector<uint8_t>(5, 9))
        .dataBlock(0, std::vector<uint8_t>(20, 2))
        .end();
    auto f = parse(w.build());

    ASSERT_NE(f->getBank(0), nullptr);
    EXPECT_EQ(f->getBank(0)->size(), 30u);
    ASSERT_NE(f->getBank(1), nullptr);
    EXPECT_EQ(f->getBank(1)->data, std::vector<uint8_t>(5, 9));
    ASSERT_EQ(f->getType0Blocks().size(), 2u);
    EXPECT_EQ(f->getType0Blocks()[0]->data, std::vector<uint8_t>(10, 1));
    EXPECT_EQ(f->getType0Blocks()[1]->data, std::vector<uint8_t>(20, 2));
    EXPECT_EQ(f->getCommands(), std::vector<uint8_t>{0x66});
}

TEST(VgmFile, Type0BankReadsAndSeeks)
{
    auto f = parse(VgmWriter().dataBlock(0, {10, 11, 12}).end().build());
    // Moves the bank's read cursor; each `readType0Byte` returns the byte there and advances.
    f->setType0Position(1);
    EXPECT_EQ(f->readType0Byte(), 11);
    EXPECT_EQ(f->readType0Byte(), 12);
    EXPECT_EQ(f->readType0Byte(), 0); // past the end: 0, cursor stays
    // The cursor stops at 3, the bank size, after the read past the end.
    EXPECT_EQ(f->getBank(0)->readPosition, 3u);

    auto none = parse(VgmWriter().end().build());
    EXPECT_EQ(none->readType0Byte(), 0); // a log without type-0 blocks reads zeros
}

// ---- GD3 -----------------------------------------------------------------------------------------

TEST(VgmFile, Gd3TagsGoToTheirFields)
{
    VgmWriter w;
    // Eleven strings, with the title, game, system and author each followed by a second variant
    // that the checks below do not read. Date, creator and notes follow.
    w.end().gd3({u"Title", u"タイトル", u"Game", u"ゲーム", u"Mega Drive", u"メガドライブ", u"Author", u"作者",
                 u"1992/01/01", u"Logger", u"Notes\nline"});
    auto f = parse(w.build());
    const auto& i = f->getInfo();
    EXPECT_EQ(i.title, "Title");
    EXPECT_EQ(i.game, "Game");
    EXPECT_EQ(i.system, "Mega Drive");
    EXPECT_EQ(i.author, "Author");
    EXPECT_EQ(i.date, "1992/01/01");
    EXPECT_EQ(i.creator, "Logger");
    EXPECT_EQ(i.notes, "Notes\nline");
}

TEST(VgmFile, Gd3WithOnlyATitle)
{
    auto f = parse(VgmWriter().end().gd3({u"Only", u"", u"", u"", u"", u"", u"", u"", u"", u"", u""}).build());
    const auto& i = f->getInfo();
    EXPECT_EQ(i.title, "Only");
    for (const auto* s : {&i.game, &i.system, &i.author, &i.date, &i.creator, &i.notes})
        EXPECT_TRUE(s->isEmpty());
}

TEST(VgmFile, MissingOrInvalidGd3)
{
    EXPECT_EQ(parse(VgmWriter().end().build())->getInfo().title, ""); // untagged: the panel shows the file name

    // With 0x12345678 passed as the writer's second `gd3` argument, the tag is rejected and the
    // title stays empty.
    auto bad = parse(VgmWriter().end().gd3({u"Title"}, 0x12345678).build());
    EXPECT_TRUE(bad->getInfo().title.isEmpty());
}

TEST(VgmFile, Gd3SurrogatePairsBecomeOneCharacter)
{
    // The literal between A and B is one code point outside the 16-bit range, written as a UTF-16
    // surrogate pair. It must come out as the single four-byte UTF-8 sequence expected. The lone
    // surrogate in the second field is not checked.
    auto f = parse(VgmWriter().end().gd3({u"A\U0001F3B5B", u"\xD800"}).build());
    EXPECT_EQ(f->getInfo().title, juce::String(juce::CharPointer_UTF8("A\xF0\x9F\x8E\xB5"
                                                                      "B")));
}

// ---- Truncated and hostile input -----------------------------------------------------------------

TEST(VgmFile, TruncationsStopAtTheEndOfTheData)
{
    VgmWriter w;
    w.psg(0x9F).wait(100).dataBlock(0, std::vector<uint8_t>(50, 3)).psg(0x80).end().gd3({u"Title", u"x"});
    const auto full = w.build();

    // Every prefix of a valid image loads without crashing, keeping what was read.
    for (size_t n = 0; n <= full.size(); ++n)
    {
        // Prefixes run from empty to the full image, so cuts inside the header, commands, data
        // block and GD3 are all exercised.
        const std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        auto f = parse(prefix);
        // Stored commands never outgrow the input they came from.
        EXPECT_LE(f->getCommands().size(), full.size());
    }
}

TEST(VgmFile, HugeDeclaredBlockAllocatesOnlyWhatIsThere)
{
    VgmWriter w;
    // A data block header whose size field declares far more than the 3 bytes that follow. A
    // capacity under 1 MiB shows the declared size was not reserved.
    w.bytes({0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    auto f = parse(w.build());
    EXPECT_EQ(f->getBank(0)->size(), 3u);
    EXPECT_LT(f->getBank(0)->data.capacity(), 1u << 20);
}

TEST(VgmFile, GzipIsDecidedByContent)
{
    VgmWriter w;
    w.psg(0x9F).wait(44100).end().gd3({u"Packed"});
    // Plain bytes named `.vgz`, gzip named `.vgz` and gzip named `.vgm` all parse alike.
    auto plain = parse(w.build(), "a.vgz");
    auto packed = parse(w.buildGzip()); // named .vgz
    auto packedVgm =
        std::make_unique<VgmFile>(juce::File("/tmp/b.vgm"), w.buildGzip().getData(), w.buildGzip().getSize());
    for (auto* f : {plain.get(), packed.get(), packedVgm.get()})
    {
        EXPECT_EQ(f->getInfo().title, "Packed");
        EXPECT_EQ(f->getInfo().totalSamples, 44100u);
        // Two bytes for `psg`, three for `wait` and one for the end byte make 6.
        EXPECT_EQ(f->getCommands().size(), 6u);
    }
}

TEST(VgmFile, BrokenGzipKeepsWhatDecompressed)
{
    VgmWriter w;
    w.psg(0x9F);
    // Two thousand varying write and wait pairs make a stream long enough that half its compressed
    // bytes still yield more than 100 command bytes.
    for (int i = 0; i < 2000; ++i)
        w.psg(uint8_t(i)).wait(uint32_t(i + 1));
    w.end();
    auto packed = w.buildGzip();
    packed.setSize(packed.getSize() / 2); // cut the compressed stream in the middle
    auto f = parse(packed);
    EXPECT_GT(f->getCommands().size(), 100u);
    // Fewer than the whole image, so the cut lost the tail.
    EXPECT_LT(f->getCommands().size(), w.build().size());
}

// ---- Loading from disk ---------------------------------------------------------------------------

TEST(VgmFile, LoadReportsWhyNothingWasRead)
{
    TempFolder tmp;
    VgmWriter w;
    w.psg(0x9F).end();

    auto ok = VgmFile::load(w.writeTo(tmp.file("song.vgm")));
    EXPECT_EQ(ok.status, VgmFile::LoadStatus::loaded);
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.file->hasVgmIdentifier());
    EXPECT_TRUE(ok.reason().isEmpty());

    // Passing `true` makes `writeTo` store the image gzip-packed.
    auto packed = VgmFile::load(w.writeTo(tmp.file("song.vgz"), true));
    EXPECT_EQ(packed.status, VgmFile::LoadStatus::loaded);
    // Rips from systems that upper-case names: the extension in any case.
    for (const char* name : {"SONG.VGM", "Song.Vgz", "song.vGm"})
    {
        EXPECT_EQ(VgmFile::load(w.writeTo(tmp.file(name), true)).status, VgmFile::LoadStatus::loaded) << name;
        EXPECT_TRUE(VgmFile::hasAcceptedExtension(juce::String("/x/") + name)) << name;
    }
    // The chooser patterns include mixed-case variants of both extensions.
    EXPECT_TRUE(VgmFile::chooserPatterns().contains("*.VGM") && VgmFile::chooserPatterns().contains("*.vGz"));

    // A named pipe is refused from its status, never opened: the call returns at once.
    ASSERT_EQ(::mkfifo(tmp.file("pipe.vgm").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(VgmFile::load(tmp.file("pipe.vgm")).status, VgmFile::LoadStatus::notAFile);

    struct Case
    {
        juce::File file;
        VgmFile::LoadStatus status;
    };
    // A directory with a log extension passes the extension check but cannot be read, giving
    // `unreadable`.
    tmp.file("folder.vgm").createDirectory();
    const Case cases[] = {
        {tmp.file("absent.vgm"), VgmFile::LoadStatus::missing},
        {w.writeTo(tmp.file("song.mp3")), VgmFile::LoadStatus::wrongExtension},
        {w.writeTo(tmp.file("song.txt")), VgmFile::LoadStatus::wrongExtension},
        {tmp.file("folder.vgm"), VgmFile::LoadStatus::unreadable},
    };
    for (const auto& c : cases)
    {
        auto r = VgmFile::load(c.file);
        EXPECT_EQ(r.status, c.status) << c.file.getFullPathName();
        EXPECT_FALSE(r.ok());
        // Every refused load carries a non-empty reason for the user.
        EXPECT_FALSE(r.reason().isEmpty());
    }
}

// Memory of a load is what the data proved, never what a size field claims: the gzip trailer of a
// partial download is garbage (here it claims 512 MiB for 8 KB of data). Under an address-space
// limit 256 MiB above what the test program uses, such a load must still succeed.
TEST(VgmFile, ATruncatedDownloadReservesOnlyWhatItsDataProved)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve their own address space";
#else
    VgmWriter w;
    uint32_t noise = 12345;
    for (int i = 0; i < 20000; ++i)
    {
        // Pseudo-random bytes keep the stream from compressing well; the assert below checks it
        // exceeds 16384 bytes.
        noise = noise * 1103515245u + 12345u;
        w.psg(uint8_t(noise >> 24)).wait(1 + (noise >> 8) % 300);
    }
    auto packed = w.end().buildGzip();
    ASSERT_GT(packed.getSize(), 16384u);
    // 8188 bytes plus the 4-byte trailer make 8192.
    packed.setSize(8188);                               // the first 8 KB of a download...
    const uint8_t trailer[] = {0xFF, 0xFF, 0xFF, 0x1F}; // ...whose last 4 bytes claim 512 MiB
    packed.append(trailer, sizeof(trailer));
    TempFolder tmp;
    const auto file = tmp.file("partial.vgz");
    file.replaceWithData(packed.getData(), packed.getSize());

    // The limit is applied only in the child, so the test program itself is unaffected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        juce::StringArray status;
        // `VmSize`, in kB, is the child's current address space.
        status.addLines(juce::File("/proc/self/status").loadFileAsString());
        long usedKb = 0;
        for (const auto& line : status)
            if (line.startsWith("VmSize:"))
                usedKb = line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
        // Soft and hard limits are both the current size plus 256 MiB, so a load that reserved the
        // 512 MiB the trailer claims could not get it.
        const rlimit limit{rlim_t(usedKb) * 1024 + (rlim_t(256) << 20), rlim_t(usedKb) * 1024 + (rlim_t(256) << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
        const auto result = VgmFile::load(file);
        ::_exit(result.ok() && result.file->getCommands().size() > 1000 ? 0 : 10 + int(result.status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + LoadStatus of the refused load";
#endif
}

TEST(VgmFile, NonVgmContentIsReadAnyway)
{
    const std::vector<uint8_t> junk(300, 0xAB);
    // 300 bytes with no log identifier still construct, and `hasVgmIdentifier` is false.
    auto f = parse(junk);
    EXPECT_FALSE(f->hasVgmIdentifier());
}

// ---- Real logs (optional: skipped when the shared folder is absent) ------------------------------

TEST(VgmFileIntegration, EveryRealLogLoads)
{
    const auto folder = testing_support::sharedVgmFolder();
    if (folder == juce::File())
        GTEST_SKIP() << "no shared VGM folder";

    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.vgm;*.vgz"))
    {
        auto r = VgmFile::load(entry.getFile());
        ASSERT_TRUE(r.ok()) << entry.getFile().getFileName();
        EXPECT_TRUE(r.file->hasVgmIdentifier()) << entry.getFile().getFileName();
        EXPECT_GT(r.file->getCommands().size(), 10u) << entry.getFile().getFileName();
        // Every real log's stored commands end with the end byte 0x66.
        EXPECT_EQ(r.file->getCommands().back(), 0x66) << entry.getFile().getFileName();
        ++count;
    }
    EXPECT_GT(count, 0);
}

TEST(VgmFile, PcmRamWriteKeepsItsOperandsAndTheCommandsAfterIt)
{
    // A 0x68 command followed by its 11 operand bytes, one of which is 0x66. All twelve bytes are
    // kept, and parsing continues with the `psg` command that follows.
    const auto image = VgmWriter().bytes({0x68, 0x66, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}).psg(0x9F).end().build();
    const VgmFile file(juce::File("/tmp/x.vgm"), image.data(), image.size());
    const std::vector<uint8_t> expected{0x68, 0x66, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x50, 0x9F, 0x66};
    EXPECT_EQ(file.getCommands(), expected);
}
