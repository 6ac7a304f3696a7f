// kelvane-render on packs: folders, playlists and zips render in pack order into the pack's folder.

#include "cli/RenderToolRun.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

namespace
{
/** A short tune whose length (in 44.1 kHz samples) tells it apart. */
std::vector<uint8_t> tune(uint32_t samples)
{
    // Only the wait length differs between tunes, so `totalSamples` in the `--info` output tells
    // which entry was read.
    return testing_support::VgmWriter().psg(0x90).wait(samples).end().build();
}

void writeTune(const juce::File& file, uint32_t samples)
{
    // Creates the pack folder first, so tunes can be written into a folder that does not exist
    // yet.
    file.getParentDirectory().createDirectory();
    const auto bytes = tune(samples);
    file.replaceWithData(bytes.data(), bytes.size());
}

juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
        names.add(file.getFileName());
    // findChildFiles gives no set order; sorting makes the comparison with the expected lists
    // stable.
    names.sort(false);
    return names;
}
} // namespace

TEST(RenderToolPacks, FolderRendersEachTrackInNaturalOrderIntoThePacksFolder)
{
    testing_support::TempFolder temp;
    const auto pack = temp.file("Game");
    // Natural order puts "2 - Stage" before "10 - Ending" and the unnumbered "Title" last; the
    // output drops the old numbers and numbers tracks with two digits.
    writeTune(pack.getChildFile("10 - Ending.vgz"), 300);
    writeTune(pack.getChildFile("2 - Stage.vgm"), 200);
    writeTune(pack.getChildFile("Title.vgm"), 100);
    const auto out = temp.file("out");
    out.createDirectory();

    // 8000 Hz is the lowest rate the tool accepts, and `--fade=0` adds no fade to the renders.
    const auto run = render_tool::run(
        {"--quiet", "--rate=8000", "--fade=0", "--out=" + out.getFullPathName(), pack.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // With `--out`, a pack is rendered into a subfolder of `--out` named after the pack.
    EXPECT_EQ(namesIn(out.getChildFile("Game")),
              juce::StringArray({"01 - Stage.wav", "02 - Ending.wav", "03 - Title.wav"}));

    // The same pack twice writes every file twice: a usage error, before anything is written.
    const auto twice =
        render_tool::run({"--out=" + out.getFullPathName(), pack.getFullPathName(), pack.getFullPathName()});
    // Status 2 marks a usage error, found before any rendering.
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(twice.err.contains("both write")) << twice.err;
}

TEST(RenderToolPacks, InfoOnAZipPrintsOneObjectPerTrackWithItsNumber)
{
    testing_support::TempFolder temp;
    juce::ZipFile::Builder builder;
    // The entries are stored in an order the playlist does not follow, so the output order must
    // come from the playlist.
    const std::vector<std::pair<juce::String, uint32_t>> entries{{"b.vgm", 200}, {"a.vgz", 100}, {"c.vgm", 300}};
    for (const auto& [name, samples] : entries)
    {
        const auto bytes = tune(samples);
        // `true` makes the stream copy the bytes, so each `bytes` vector may be freed before the
        // builder writes the zip.
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 6, name, juce::Time());
    }
    // The playlist names a missing entry and leaves out a.vgz, so only c and b, in that order,
    // count as the pack's tracks.
    const std::string playlist = "c.vgm\nmissing.vgm\nb.vgm\n";
    builder.addEntry(new juce::MemoryInputStream(playlist.data(), playlist.size(), true), 6, "list.m3u", {});
    const auto zip = temp.file("Soundtrack.zip");
    {
        // The stream is closed at the end of this scope, so the zip is fully written before the
        // tool reads it.
        juce::FileOutputStream stream(zip);
        builder.writeToStream(stream, nullptr);
    }

    const auto run = render_tool::run({"--info", zip.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    juce::StringArray lines;
    lines.addLines(run.out.trim());
    // Only the two tracks the playlist can find are described, and the missing entry is not an
    // error.
    ASSERT_EQ(lines.size(), 2) << run.out;
    const std::vector<std::pair<juce::String, int64_t>> expected{{"c.vgm", 300}, {"b.vgm", 200}};
    for (int index = 0; index < 2; ++index)
    {
        const auto object = juce::JSON::parse(lines[index]);
        EXPECT_EQ(int(object["track"]), index + 1);
        EXPECT_EQ(int(object["tracks"]), 2);
        EXPECT_EQ(object["entry"].toString(), expected[size_t(index)].first);
        EXPECT_EQ(juce::int64(object["totalSamples"]), expected[size_t(index)].second);
        EXPECT_EQ(object["pack"].toString(), zip.getFullPathName());
    }

    // Rendering it writes into "Soundtrack" beside the zip, nothing else.
    const auto render = render_tool::run({"--quiet", "--rate=8000", "--fade=0", zip.getFullPathName()});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    // With no `--out`, the tracks go into a folder named after the zip, beside it, numbered in
    // playlist order.
    EXPECT_EQ(namesIn(temp.file("Soundtrack")), juce::StringArray({"01 - c.wav", "02 - b.wav"}));
}

TEST(RenderToolPacks, PackWithoutTunesIsThatInputsError)
{
    testing_support::TempFolder temp;
    temp.file("empty").createDirectory();
    writeTune(temp.file("one.vgm"), 100);
    // The empty folder fails on its own, with status 1, while the other input is still rendered.
    const auto run = render_tool::run({"--quiet", "--rate=8000", "--fade=0", temp.file("empty").getFullPathName(),
                                       temp.file("one.vgm").getFullPathName()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("empty: no tunes in this pack")) << run.err;
    EXPECT_TRUE(temp.file("one.wav").existsAsFile());
}
