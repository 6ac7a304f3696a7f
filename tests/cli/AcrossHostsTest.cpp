// scripts/render-across-hosts.sh with GNU parallel's own machine as the hosts (":" twice): the
// version check, the transfer, the renders, the return, the merged manifest and the album pass.

#include "export/Manifest.h"
#include "export/Sha256.h"
#include "export/TagWriter.h"

#include "cli/RenderToolRun.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
const juce::File SCRIPT = juce::File(KELVANE_SOURCE_DIR).getChildFile("scripts/render-across-hosts.sh");

/** Runs `words` as a command (no shell splits them) with `environment` added to this process's;
    standard error is mixed into the output. */
render_tool::Run runScript(const juce::StringArray& words, const juce::StringPairArray& environment)
{
    for (const auto& key : environment.getAllKeys())
        ::setenv(key.toRawUTF8(), environment[key].toRawUTF8(), 1);
    juce::StringArray command{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
    command.addArray(words);
    render_tool::Run run;
    juce::ChildProcess process;
    if (process.start(command))
    {
        run.out = process.readAllProcessOutput();
        process.waitForProcessToFinish(300000);
        run.exitCode = int(process.getExitCode());
    }
    for (const auto& key : environment.getAllKeys())
        ::unsetenv(key.toRawUTF8());
    return run;
}

/** Writes `text` with plain newlines (JUCE's default is CR LF, which no shell reads as a command). */
void writeText(const juce::File& file, const juce::String& text, bool executable = false)
{
    file.replaceWithText(text, false, false, "\n");
    file.setExecutePermission(executable);
}

bool haveParallel()
{
    return juce::File("/usr/bin/parallel").existsAsFile() && SCRIPT.existsAsFile();
}

/** A tune of `seconds` with a PSG tone whose pitch tells the tracks apart, titled `title`. */
juce::File writeTune(const juce::File& file, double seconds, uint8_t pitch, const std::u16string& title)
{
    testing_support::VgmWriter vgm;
    vgm.psg(uint8_t(0x80 | (pitch & 0x0F))).psg(0x08).psg(0x92);
    for (int left = int(seconds * 44100.0); left > 0; left -= 44100)
        vgm.wait(uint32_t(juce::jmin(left, 44100)));
    vgm.end();
    vgm.gd3({title, u"", u"Game", u"", u"Mega Drive", u"", u"Composer", u"", u"1991", u"Ripper", u""});
    return vgm.writeTo(file);
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}
} // namespace

TEST(RenderAcrossHosts, TwoLocalHostsGiveTheFilesOfOneLocalAlbumRun)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    testing_support::TempFolder temp;
    const auto inputs = temp.file("in");
    inputs.createDirectory();
    // A name a careless script would hand to a shell: spaces, both quotes, a command substitution.
    const juce::StringArray names{"1 Intro.vgm", "2 it's \"$(touch PWNED)\" `touch PWNED`.vgm", "3 Ending.vgz"};
    juce::StringArray files;
    for (int t = 0; t < names.size(); ++t)
        files.add(writeTune(inputs.getChildFile(names[t]), 0.4 + 0.3 * t, uint8_t(3 + t), u"Stage").getFullPathName());
    const auto hosts = temp.file("hosts");
    writeText(hosts, ":\n:\n");

    // The middle track fails on its host: the gathering run renders it here instead.
    const auto flaky = temp.file("flaky-render");
    writeText(flaky,
              "#!/bin/sh\ncase \"$*\" in *it\\'s*) exit 3 ;; esac\nexec '" + juce::String(KELVANE_RENDER_PATH) +
                  "' \"$@\"\n",
              true);

    const auto out = temp.file("out");
    juce::StringArray command{"bash",
                              SCRIPT.getFullPathName(),
                              hosts.getFullPathName(),
                              out.getFullPathName(),
                              "--format=flac",
                              "--album",
                              "--ym-level=0.4",
                              "--"};
    command.addArray(files);
    juce::StringPairArray environment;
    environment.set("KELVANE_RENDER", KELVANE_RENDER_PATH);
    environment.set("KELVANE_REMOTE_RENDER", flaky.getFullPathName());
    environment.set("TMPDIR", temp.folder.getFullPathName()); // the jobs' folder, where they run
    const auto run = runScript(command, environment);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains("2 files taken in")) << run.out;
    EXPECT_TRUE(run.out.contains("album of 3 files")) << run.out;

    // The same album rendered in one run here.
    const auto here = temp.file("here");
    juce::StringArray local{"--format=flac",
                            "--album",
                            "--ym-level=0.4",
                            "--out=" + here.getFullPathName(),
                            "--manifest=" + here.getChildFile("manifest.jsonl").getFullPathName(),
                            "--"};
    local.addArray(files);
    here.createDirectory();
    ASSERT_EQ(render_tool::run(local).exitCode, 0);

    int damaged = 0;
    const auto merged = Manifest::read(out.getChildFile("manifest.jsonl"), damaged);
    EXPECT_EQ(damaged, 0);
    for (int t = 0; t < names.size(); ++t)
    {
        const auto name = juce::File(files[t]).getFileNameWithoutExtension() + ".flac";
        const auto file = out.getChildFile(name);
        ASSERT_TRUE(file.existsAsFile()) << name;
        EXPECT_EQ(bytesOf(file), bytesOf(here.getChildFile(name))) << name << ": the same bytes as one local run";
        const auto tags = TagWriter::read(file, TagWriter::formatOf(file));
        EXPECT_EQ(tags["TRACKNUMBER"], juce::String(t + 1));
        EXPECT_TRUE(tags["REPLAYGAIN_ALBUM_GAIN"].endsWith(" dB")) << name;

        // The merged manifest speaks of the files here, as they are now.
        const auto entry = merged.find(file.getFullPathName());
        ASSERT_NE(entry, merged.end()) << name;
        EXPECT_EQ(entry->second.input, files[t]);
        EXPECT_TRUE(entry->second.hasAlbumGain);
        juce::String error;
        EXPECT_EQ(entry->second.outputSha256, Sha256::ofFile(file, error));
    }
    EXPECT_EQ(merged.size(), size_t(names.size()));
    EXPECT_TRUE(temp.folder.findChildFiles(juce::File::findFilesAndDirectories, true, "PWNED").isEmpty())
        << "a file name ran as a command";
}

TEST(RenderAcrossHosts, AHostWithAnotherVersionStopsItBeforeAnyRender)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("a.vgm"), 0.3, 5, u"A");
    const auto hosts = temp.file("hosts");
    writeText(hosts, ":\n");
    const auto older = temp.file("older-render");
    writeText(older, "#!/bin/sh\necho 'kelvane-render 0.0.1'\n", true);

    juce::StringPairArray environment;
    environment.set("KELVANE_RENDER", KELVANE_RENDER_PATH);
    environment.set("KELVANE_REMOTE_RENDER", older.getFullPathName());
    const auto out = temp.file("out");
    const auto run = runScript(
        {"bash", SCRIPT.getFullPathName(), hosts.getFullPathName(), out.getFullPathName(), tune.getFullPathName()},
        environment);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("runs 'kelvane-render 0.0.1'")) << run.out;
    EXPECT_FALSE(out.getChildFile("a.wav").exists());

    // Options that are not plain words never reach the hosts' shells.
    const auto bad = runScript({"bash", SCRIPT.getFullPathName(), hosts.getFullPathName(), out.getFullPathName(),
                                "--format=flac;touch PWNED", tune.getFullPathName()},
                               environment);
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.out.contains("not an option this script passes on")) << bad.out;
}

TEST(RenderAcrossHosts, RealHostsGetTheFilesSentAndKeepNothingAndAHugeListPassesTheArgumentLimit)
{
    if (!haveParallel() || !juce::File("/usr/bin/rsync").existsAsFile())
        GTEST_SKIP() << "GNU parallel or rsync is not installed";
    testing_support::TempFolder temp;
    // Two hosts reached through a stand-in for ssh that runs each command in a home folder of the
    // host's own, so that the inputs really travel there and back (rsync over the stand-in). Like
    // sshd it sets HOME and SHELL: GNU parallel's worker runs the command with $SHELL, and a run
    // started without one (as CI starts us) would otherwise run nothing and say nothing.
    const auto homes = temp.file("homes");
    homes.createDirectory();
    const auto fakeSsh = temp.file("fake-ssh");
    writeText(
        fakeSsh,
        "#!/bin/sh\n"
        "while [ $# -gt 0 ]; do case $1 in -l|-p|-o|-i|-S) shift 2 ;; --) shift; break ;; -*) shift ;; *) break ;; "
        "esac; done\n"
        "host=$1; shift; [ \"${1:-}\" = -- ] && shift\n"
        "mkdir -p \"$FAKE_HOMES/$host\" && cd \"$FAKE_HOMES/$host\" && HOME=$PWD SHELL=/bin/sh exec /bin/sh -c \"$*\"\n",
        true);
    const auto hosts = temp.file("hosts");
    writeText(hosts, "hostA\nhostB\n");

    // 40 logs whose paths are 3,800 bytes long: 150 KB of paths, past the 128 KB a command line may
    // hold under a 512 KB stack (the kernel gives arguments a quarter of it). They reach the script
    // in a list, and its last run here must not get them as arguments either.
    auto folder = temp.folder;
    for (int level = 0; level < 15; ++level)
        folder = folder.getChildFile(
            juce::String::repeatedString(juce::String::charToString(juce::juce_wchar('a' + level)), 250));
    ASSERT_TRUE(folder.createDirectory());
    juce::MemoryBlock list; // NUL-separated
    constexpr int tunes = 40;
    for (int t = 0; t < tunes; ++t)
    {
        const auto tune =
            writeTune(folder.getChildFile("t" + juce::String(t) + ".vgm"), 0.1, uint8_t(3 + t % 10), u"Tune");
        list.append(tune.getFullPathName().toRawUTF8(), tune.getFullPathName().getNumBytesAsUTF8() + 1);
    }
    const auto listFile = temp.file("inputs.list");
    listFile.replaceWithData(list.getData(), list.getSize());

    juce::StringPairArray environment;
    environment.set("KELVANE_RENDER", KELVANE_RENDER_PATH);
    environment.set("KELVANE_REMOTE_RENDER", KELVANE_RENDER_PATH);
    environment.set("PARALLEL_SSH", fakeSsh.getFullPathName());
    environment.set("FAKE_HOMES", homes.getFullPathName());
    environment.set("TMPDIR", temp.folder.getFullPathName());
    const auto out = temp.file("out");
    const auto run = runScript({"/bin/sh", "-c", "ulimit -s 512 && exec bash \"$@\"", "sh", SCRIPT.getFullPathName(),
                                hosts.getFullPathName(), out.getFullPathName(), "--format=flac",
                                "--inputs-from=" + listFile.getFullPathName()},
                               environment);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains(juce::String(tunes) + " files taken in")) << run.out;
    for (int t = 0; t < tunes; ++t)
        EXPECT_TRUE(out.getChildFile("t" + juce::String(t) + ".flac").existsAsFile()) << t;

    // Each host rendered some, and nothing is left in their homes: not the inputs, the outputs
    // sent back, or the job folders.
    EXPECT_TRUE(homes.getChildFile("hostA").isDirectory() && homes.getChildFile("hostB").isDirectory());
    EXPECT_TRUE(homes.findChildFiles(juce::File::findFiles, true, "*").isEmpty());
    EXPECT_EQ(homes.findChildFiles(juce::File::findDirectories, true, "*").size(), 2);
}

TEST(RenderAcrossHosts, PacksAreTakenApartHereAndGiveTheFilesOfOneLocalRun)
{
    if (!haveParallel())
        GTEST_SKIP() << "GNU parallel is not installed";
    testing_support::TempFolder temp;
    // A folder, a playlist naming its logs in its own order, and a zip: two tracks each, each track
    // long enough for a gating block (an album of silence would have no album gain to compare).
    const auto folder = temp.file("Folder Game");
    folder.createDirectory();
    writeTune(folder.getChildFile("1 Start.vgm"), 0.6, 4, u"Start");
    writeTune(folder.getChildFile("2 End.vgz"), 0.7, 5, u"");
    const auto listed = temp.file("listed");
    listed.createDirectory();
    writeTune(listed.getChildFile("a.vgm"), 0.6, 6, u"First");
    writeTune(listed.getChildFile("b.vgm"), 0.5, 7, u"Second");
    const auto playlist = temp.file("Playlist Game.m3u");
    writeText(playlist, "listed/b.vgm\nlisted/a.vgm\n");
    const auto zipped = temp.file("zipped");
    zipped.createDirectory();
    juce::ZipFile::Builder builder;
    builder.addFile(writeTune(zipped.getChildFile("01 Intro.vgm"), 0.6, 8, u"Intro"), 9, "Zip Game/01 Intro.vgm");
    builder.addFile(writeTune(zipped.getChildFile("02 Boss.vgm"), 0.8, 9, u"Boss"), 9, "Zip Game/02 Boss.vgm");
    const auto zip = temp.file("Zip Game.zip");
    {
        juce::FileOutputStream stream(zip);
        ASSERT_TRUE(builder.writeToStream(stream, nullptr));
    }
    const auto hosts = temp.file("hosts");
    writeText(hosts, ":\n:\n");
    const juce::StringArray packs{folder.getFullPathName(), playlist.getFullPathName(), zip.getFullPathName()};

    juce::StringPairArray environment;
    environment.set("KELVANE_RENDER", KELVANE_RENDER_PATH);
    environment.set("KELVANE_REMOTE_RENDER", KELVANE_RENDER_PATH);
    environment.set("TMPDIR", temp.folder.getFullPathName());
    const auto out = temp.file("out");
    juce::StringArray command{
        "bash", SCRIPT.getFullPathName(), hosts.getFullPathName(), out.getFullPathName(), "--format=flac", "--"};
    command.addArray(packs);
    const auto run = runScript(command, environment);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains("6 files taken in")) << "every track rendered on a host: " << run.out;

    const auto here = temp.file("here");
    here.createDirectory();
    juce::StringArray local{"--format=flac", "--out=" + here.getFullPathName(),
                            "--manifest=" + here.getChildFile("manifest.jsonl").getFullPathName(), "--"};
    local.addArray(packs);
    ASSERT_EQ(render_tool::run(local).exitCode, 0);
    const auto made = here.findChildFiles(juce::File::findFiles, true, "*.flac");
    ASSERT_EQ(made.size(), 6);
    for (const auto& file : made)
    {
        const auto name = file.getRelativePathFrom(here);
        const auto there = out.getChildFile(name);
        ASSERT_TRUE(there.existsAsFile()) << name;
        EXPECT_EQ(bytesOf(there), bytesOf(file)) << name << ": the same bytes as one local run";
        EXPECT_TRUE(TagWriter::read(there, TagWriter::formatOf(there))["REPLAYGAIN_ALBUM_GAIN"].endsWith(" dB"))
            << name << ": each pack is an album";
    }
    EXPECT_TRUE(out.getChildFile("Playlist Game/01 - b.flac").existsAsFile()) << "the playlist's order";
}
