// kelvane-render for archives: tags from the log, loudness, --album, the manifest, --skip-existing
// after an interrupted batch, damaged manifest lines and a full disk.

#include "export/Manifest.h"
#include "export/Sha256.h"
#include "export/TagWriter.h"

#include "cli/RenderToolRun.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** A tune of `seconds` with an FM note and a PSG tone, and the given GD3 strings. */
juce::File writeTune(const juce::File& file, double seconds, std::vector<std::u16string> gd3 = {})
{
    // The tune's length is written as waits of at most 44100 samples each, so 1.5 seconds gives
    // 66150 samples, sent as a wait of 44100 and then one of 22050.
    testing_support::VgmWriter vgm;
    vgm.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0xC0);
    for (uint8_t slot : {0x30, 0x34, 0x38, 0x3C})
        vgm.ym(0, slot, 0x01);
    for (uint8_t slot : {0x50, 0x54, 0x58, 0x5C})
        vgm.ym(0, slot, 0x1F);
    for (uint8_t slot : {0x40, 0x44, 0x48, 0x4C})
        vgm.ym(0, slot, 0x10);
    vgm.ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69).ym(0, 0x28, 0xF0);
    vgm.psg(0x8E).psg(0x0F).psg(0x92);
    for (int left = int(seconds * 44100.0); left > 0; left -= 44100)
        vgm.wait(uint32_t(juce::jmin(left, 44100)));
    vgm.end();
    // The GD3 block is written only when strings were given, so a tune without them has no tag
    // block at all.
    if (!gd3.empty())
        vgm.gd3(std::move(gd3));
    return vgm.writeTo(file);
}

render_tool::Run runMerged(const juce::StringArray& arguments)
{
    // Errors::intoOut lets every check below search a single string, run.out, for both the report
    // and the error messages.
    return render_tool::run(arguments, render_tool::Errors::intoOut);
}

juce::String shell(const juce::String& command)
{
    juce::ChildProcess process;
    // With " 2>&1" the shell's error output lands in what readAllProcessOutput returns. If the
    // shell cannot be started, the result is empty.
    if (!process.start(juce::StringArray{"/bin/sh", "-c", command + " 2>&1"}))
        return {};
    return process.readAllProcessOutput();
}

bool haveProgram(const char* name)
{
    // command -v prints something only when the program is found. An empty, trimmed answer
    // therefore means the program is absent.
    return shell("command -v " + juce::String(name)).trim().isNotEmpty();
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

// Lines that Manifest::Entry::fromJsonLine cannot parse are dropped without a word, so the size is
// the number of readable entries and not the number of lines. The kill loop below depends on this,
// because it polls while the batch is still appending.
std::vector<Manifest::Entry> manifestLines(const juce::File& manifest)
{
    std::vector<Manifest::Entry> entries;
    juce::StringArray lines;
    manifest.readLines(lines);
    for (const auto& line : lines)
        if (auto entry = Manifest::Entry::fromJsonLine(line))
            entries.push_back(*entry);
    return entries;
}

std::vector<std::u16string> sampleGd3()
{
    // The strings follow GD3 order, each English string followed by its original one: title, game,
    // system, author, then date, ripper and notes. The original system string is left empty to
    // exercise the fallback to English. The date's slashes come back as hyphens in DATE, and the
    // notes' CRLF comes back as a lone newline.
    return {u"Opening",
            u"\u30AA\u30FC\u30D7\u30CB\u30F3\u30B0",
            u"Game",
            u"\u30B2\u30FC\u30E0",
            u"Sega Mega Drive",
            u"",
            u"Composer",
            u"\u4F5C\u66F2\u8005",
            u"1991/06/23",
            u"Ripper",
            u"Notes\r\nmore"};
}

/** The files a folder holds, by name, hidden ones too. */
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        names.add(file.getFileName());
    // Sorting makes two folders comparable by name whatever order the file system lists them in.
    names.sort(false);
    return names;
}
} // namespace

TEST(RenderToolArchive, TagsFromTheLogInStereoAndStemsAndBothLanguages)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("01 Opening.vgm"), 1.0, sampleGd3());
    const auto english = temp.file("en"), original = temp.file("jp"), stems = temp.file("stems");
    for (const auto& folder : {english, original, stems})
        folder.createDirectory();

    // --out names an existing folder. Without --tags the English strings are written, as the
    // checks that follow expect.
    auto run = runMerged({"--format=flac", "--out=" + english.getFullPathName(), tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains("LUFS")) << "the per-file line reports the loudness: " << run.out;
    const auto file = english.getChildFile("01 Opening.flac");
    // The second argument matches RenderSettings::format, going by the calls in this file: 0 for
    // WAV, 1 for AIFF, 2 for FLAC.
    auto tags = TagWriter::read(file, 2);
    EXPECT_EQ(tags["TITLE"], "Opening");
    EXPECT_EQ(tags["ALBUM"], "Game");
    EXPECT_EQ(tags["ARTIST"], "Composer");
    EXPECT_EQ(tags["SYSTEM"], "Sega Mega Drive");
    EXPECT_EQ(tags["DATE"], "1991-06-23");
    EXPECT_EQ(tags["RIPPER"], "Ripper");
    EXPECT_EQ(tags["COMMENT"], "Notes\nmore");
    EXPECT_TRUE(tags["REPLAYGAIN_TRACK_GAIN"].endsWith(" dB"));
    EXPECT_EQ(tags["TRACKNUMBER"], "") << "a single file outside an album has no track number";

    // The external tools are checked only when they are installed, so the test still passes
    // without them.
    if (haveProgram("metaflac"))
    {
        const auto exported = shell("metaflac --export-tags-to=- '" + file.getFullPathName() + "'");
        EXPECT_TRUE(exported.contains("TITLE=Opening")) << exported;
        EXPECT_TRUE(exported.contains("ENCODER=Kelvane ")) << exported;
        EXPECT_TRUE(exported.contains("REPLAYGAIN_TRACK_PEAK=")) << exported;
    }
    if (haveProgram("sox"))
    {
        const auto info = shell("sox --i -a '" + file.getFullPathName() + "'");
        EXPECT_TRUE(info.contains("ARTIST=Composer")) << info;
    }

    // --tags=original picks the second string of each GD3 pair.
    run =
        runMerged({"--format=aiff", "--tags=original", "--out=" + original.getFullPathName(), tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    tags = TagWriter::read(original.getChildFile("01 Opening.aiff"), 1);
    EXPECT_EQ(tags["TITLE"], juce::String(juce::CharPointer_UTF8("\xe3\x82\xaa\xe3\x83\xbc\xe3\x83\x97\xe3\x83\x8b"
                                                                 "\xe3\x83\xb3\xe3\x82\xb0")));
    EXPECT_EQ(tags["SYSTEM"], "Sega Mega Drive") << "an empty original field falls back to English";

    // --multitrack with no --format writes WAV stems. Each stem's title is the tune's title plus
    // the name of its voice, written both as TITLE and as the RIFF INFO name.
    run = runMerged({"--multitrack", "--out=" + stems.getFullPathName(), tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::pair<const char*, const char*> stemTitles[] = {{"01 Opening - YM1.wav", "Opening (FM 1)"},
                                                              {"01 Opening - SN4.wav", "Opening (PSG 4)"}};
    for (const auto& [name, title] : stemTitles)
    {
        tags = TagWriter::read(stems.getChildFile(name), 0);
        EXPECT_EQ(tags["TITLE"], title);
        EXPECT_EQ(tags["INFO:INAM"], title);
    }
    if (haveProgram("sox"))
    {
        const auto info = shell("sox --i '" + stems.getChildFile("01 Opening - YM1.wav").getFullPathName() + "'");
        // 48000 is the default sample rate, so sox reading it back shows that the tag chunk left
        // the WAV header intact.
        EXPECT_TRUE(info.contains("Sample Rate    : 48000")) << "tags keep the WAV readable: " << info;
    }
}

TEST(RenderToolArchive, ABrokenTagBlockStillRenders)
{
    testing_support::TempFolder temp;
    // Lone surrogates, a control character and a tag block cut short after three strings.
    const auto tune = writeTune(temp.file("broken.vgm"), 0.5, {u"Ti\xD800tle\x01", u"\xDC00", u"Game"});
    // The tag block ends after the game's English name. Fields past it, such as the author, must
    // come back empty rather than fail the run.
    const auto run = runMerged({"--format=flac", tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto tags = TagWriter::read(temp.file("broken.flac"), 2);
    // The lone surrogate is replaced by U+FFFD and the control character is dropped.
    EXPECT_EQ(tags["TITLE"], juce::String("Ti") + juce::String::charToString(0xFFFD) + "tle");
    EXPECT_EQ(tags["ALBUM"], "Game");
    EXPECT_EQ(tags["ARTIST"], "");
}

TEST(RenderToolArchive, AlbumRunNumbersTracksAndWritesOneAlbumGain)
{
    testing_support::TempFolder temp;
    // --jobs=2 renders tracks at the same time, so any agreement of the album gain below cannot
    // depend on the order in which tracks finish.
    juce::StringArray arguments{"--album", "--format=flac", "--jobs=2"};
    // The tracks last 0.5, 1.0 and 1.5 seconds, so each file is different.
    for (int t = 1; t <= 3; ++t)
        arguments.add(writeTune(temp.file("track " + juce::String(t) + ".vgm"), 0.5 * t).getFullPathName());
    const auto run = runMerged(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains("album of 3 files")) << run.out;
    juce::String albumGain;
    for (int t = 1; t <= 3; ++t)
    {
        const auto tags = TagWriter::read(temp.file("track " + juce::String(t) + ".flac"), 2);
        EXPECT_EQ(tags["TRACKNUMBER"], juce::String(t));
        EXPECT_EQ(tags["TRACKTOTAL"], "3");
        EXPECT_TRUE(tags["REPLAYGAIN_ALBUM_GAIN"].endsWith(" dB")) << t;
        // Every track is compared with the one before it, so all three must carry the same album
        // gain.
        if (t > 1)
        {
            EXPECT_EQ(tags["REPLAYGAIN_ALBUM_GAIN"], albumGain) << "one gain for the album";
        }
        albumGain = tags["REPLAYGAIN_ALBUM_GAIN"];
    }
}

TEST(RenderToolArchive, ManifestRecordsEveryOutputWithItsHashes)
{
    testing_support::TempFolder temp;
    const auto manifest = temp.file("batch.jsonl");
    const auto a = writeTune(temp.file("a.vgm"), 0.5), b = writeTune(temp.file("b.vgm"), 0.7);
    // Two inputs with --multitrack give 20 outputs, 10 stems for each input, which is the count
    // checked here and in --info below.
    const auto run = runMerged({"--manifest=" + manifest.getFullPathName(), "--multitrack", "--format=flac",
                                "--bits=24", "--ym-level=0.4", a.getFullPathName(), b.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;

    const auto entries = manifestLines(manifest);
    ASSERT_EQ(entries.size(), 20u);
    juce::StringArray lines;
    manifest.readLines(lines);
    // The raw line count is checked apart from the parsed entries, so an unreadable line would
    // show up as a mismatch between the two.
    lines.removeEmptyStrings();
    EXPECT_EQ(lines.size(), 20) << "one line per output";
    for (const auto& entry : entries)
    {
        juce::String error;
        // The hashes are computed again from the files the entry names. The error string is not
        // checked, and a failed read would show up as a hash mismatch instead.
        EXPECT_EQ(entry.inputSha256, Sha256::ofFile(juce::File(entry.input), error));
        EXPECT_EQ(entry.outputSha256, Sha256::ofFile(juce::File(entry.output), error));
        EXPECT_EQ(entry.format, "flac");
        EXPECT_EQ(entry.sampleRate, 48000);
        EXPECT_EQ(entry.bitDepth, 24);
        EXPECT_GT(entry.seconds, 0.4);
        EXPECT_TRUE(entry.loudness.measured);
        EXPECT_FALSE(entry.loudness.peakIsTrue) << "stems: the sample peak";
        EXPECT_EQ(double(entry.settings["tuning"]["ym-level"]), 0.4);
        EXPECT_TRUE(bool(entry.settings["multitrack"]));
        EXPECT_TRUE(entry.version.startsWith("kelvane-render "));
        // The line round-trips.
        const auto again = Manifest::Entry::fromJsonLine(entry.toJsonLine());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->toJsonLine(), entry.toJsonLine());
    }

    // --info reports the loudness on record for each file of an input.
    const auto info = runMerged({"--info", "--manifest=" + manifest.getFullPathName(), a.getFullPathName()});
    ASSERT_EQ(info.exitCode, 0) << info.out;
    const auto parsed = juce::JSON::parse(info.out);
    ASSERT_TRUE(parsed["outputs"].isArray()) << info.out;
    EXPECT_EQ(parsed["outputs"].size(), 10);
    const auto first = parsed["outputs"][0];
    EXPECT_TRUE(first["output"].toString().startsWith(temp.folder.getFullPathName()));
    EXPECT_TRUE(bool(first["exists"]));
    // A stem's peak is its highest sample, named so that nobody takes it for a true peak.
    EXPECT_TRUE(first.hasProperty("integratedLufs") && first.hasProperty("samplePeakDb")) << info.out;
    EXPECT_FALSE(first.hasProperty("truePeakDb")) << info.out;
}

TEST(RenderToolArchive, SkipExistingAfterAKilledBatchGivesTheFilesOfAnUninterruptedRun)
{
    testing_support::TempFolder temp;
    juce::StringArray inputs;
    // Eight tunes of 20 seconds each make the batch long enough to kill partway through.
    for (int t = 1; t <= 8; ++t)
        inputs.add(writeTune(temp.file("song " + juce::String(t) + ".vgm"), 20.0).getFullPathName());
    const auto whole = temp.file("whole"), resumed = temp.file("resumed");
    whole.createDirectory();
    resumed.createDirectory();
    const juce::StringArray common{"--format=flac", "--album", "--jobs=1", "--quiet"};

    auto arguments = common;
    arguments.add("--out=" + whole.getFullPathName());
    arguments.addArray(inputs);
    // The uninterrupted run into "whole" is the reference that the resumed folder must match byte
    // for byte.
    ASSERT_EQ(runMerged(arguments).exitCode, 0);

    // The same batch, killed (SIGKILL) once its third file is on record.
    const auto manifest = temp.file("resumed.jsonl");
    arguments = common;
    arguments.addArray({"--out=" + resumed.getFullPathName(), "--manifest=" + manifest.getFullPathName()});
    arguments.addArray(inputs);
    {
        juce::StringArray command{KELVANE_RENDER_PATH};
        command.addArray(arguments);
        juce::ChildProcess process;
        ASSERT_TRUE(process.start(command));
        const auto until = juce::Time::getMillisecondCounter() + 60000;
        // The manifest is polled every 2 ms for at most 60 seconds. The kill happens as soon as
        // three entries parse, and a torn last line is not counted.
        while (manifestLines(manifest).size() < 3 && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep(2);
        process.kill();
        process.waitForProcessToFinish(10000);
    }
    const auto recorded = manifestLines(manifest).size();
    // Between 3 and 7 entries must be on record for the resume to mean anything.
    ASSERT_GE(recorded, 3u);
    ASSERT_LT(recorded, 8u) << "the batch was stopped before its end";

    // --quiet is removed so that the skip summary is printed. --skip-existing is added in front of
    // the same arguments, so the manifest and the output folder stay the same.
    arguments.insert(0, "--skip-existing");
    arguments.removeString("--quiet");
    const auto run = runMerged(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains(juce::String(recorded) + " of 8 inputs were complete and skipped")) << run.out;

    // Both folders must hold exactly the same names, so no partial or temporary file left by the
    // kill may remain.
    EXPECT_EQ(namesIn(resumed), namesIn(whole)) << "the killed run's temporary files are gone too";
    for (const auto& name : namesIn(whole))
        EXPECT_EQ(bytesOf(resumed.getChildFile(name)), bytesOf(whole.getChildFile(name))) << name;

    // Everything is complete now: a third run renders nothing and changes nothing.
    const auto third = runMerged(arguments);
    ASSERT_EQ(third.exitCode, 0) << third.out;
    EXPECT_TRUE(third.out.contains("8 of 8 inputs were complete and skipped")) << third.out;
    for (const auto& name : namesIn(whole))
        EXPECT_EQ(bytesOf(resumed.getChildFile(name)), bytesOf(whole.getChildFile(name))) << name;
}

TEST(RenderToolArchive, DamagedManifestLinesAndChangedFilesRenderAgain)
{
    testing_support::TempFolder temp;
    const auto manifest = temp.file("m.jsonl");
    juce::StringArray inputs;
    for (int t = 1; t <= 4; ++t)
        inputs.add(writeTune(temp.file(juce::String(t) + ".vgm"), 0.5).getFullPathName());
    // There is no --out, so each output is written beside its input in the temporary folder, as
    // "3.wav" below takes for granted.
    juce::StringArray arguments{"--manifest=" + manifest.getFullPathName(), "--skip-existing", "--jobs=1"};
    arguments.addArray(inputs);
    ASSERT_EQ(runMerged(arguments).exitCode, 0);

    // Line 2 damaged, line 4 torn (no newline), output 3 changed since, and a settings change
    // for nothing: the next run renders 2, 3 and 4 again and skips 1.
    juce::StringArray lines;
    manifest.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 4);
    lines.set(1, lines[1].replace("\"outputSha256\"", "\"outputSha2"));
    lines.set(3, lines[3].substring(0, lines[3].length() / 2));
    manifest.replaceWithText(lines.joinIntoString("\n"));
    // One appended byte changes the hash of 3.wav, so its entry no longer matches the file on
    // disk.
    temp.file("3.wav").appendText("x");

    const auto run = runMerged(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.out.contains("2 damaged lines in the manifest were ignored")) << run.out;
    EXPECT_TRUE(run.out.contains("1 of 4 inputs were complete and skipped")) << run.out;
    EXPECT_TRUE(run.out.contains("1.vgm: complete in the manifest, skipped")) << run.out;

    // The torn line stays one damaged line: what was appended after it parses.
    int damaged = 0;
    // damaged still counts 2 after the second run appended its lines, so the new lines were not
    // glued onto the torn one.
    const auto entries = Manifest::read(manifest, damaged);
    EXPECT_EQ(damaged, 2);
    EXPECT_EQ(entries.size(), 4u);
    // A third run with nothing changed skips all four inputs.
    const auto third = runMerged(arguments);
    EXPECT_TRUE(third.out.contains("4 of 4 inputs were complete and skipped")) << third.out;
}

TEST(RenderToolArchive, AFullDiskStopsTheBatchAndTheManifestListsWhatIsThere)
{
    testing_support::TempFolder temp;
    const auto manifest = temp.file("m.jsonl");
    const auto out = temp.file("out");
    out.createDirectory();
    // Two short tunes fit under the limit; the third (about 2 MB of WAV) does not.
    juce::StringArray arguments{"--manifest=" + manifest.getFullPathName(), "--jobs=1",
                                "--out=" + out.getFullPathName()};
    arguments.add(writeTune(temp.file("1.vgm"), 0.5).getFullPathName());
    arguments.add(writeTune(temp.file("2.vgm"), 0.5).getFullPathName());
    arguments.add(writeTune(temp.file("3.vgm"), 12.0).getFullPathName());
    arguments.add(writeTune(temp.file("4.vgm"), 0.5).getFullPathName());
    // ulimit -f counts 512-byte blocks in dash; the signal is ignored so that writes fail with EFBIG.
    const auto run = render_tool::run(arguments, render_tool::Errors::intoOut, "trap '' XFSZ; ulimit -f 1000; ");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_TRUE(run.out.contains("batch stopped")) << run.out;
    // --jobs=1 makes the order strict, so once 3.vgm fails, 4.vgm must never be named.
    EXPECT_FALSE(run.out.contains("4.vgm")) << "nothing after the failure was started: " << run.out;

    const auto entries = manifestLines(manifest);
    ASSERT_EQ(entries.size(), 2u);
    // The partial 3.wav is removed, and only the two finished files remain with their entries.
    EXPECT_EQ(namesIn(out), juce::StringArray({"1.wav", "2.wav"}));
    for (const auto& entry : entries)
    {
        juce::String error;
        EXPECT_EQ(Sha256::ofFile(juce::File(entry.output), error), entry.outputSha256);
    }
}

TEST(RenderToolArchive, TagsThatNoLongerFitFailTheFileInsteadOfCuttingIt)
{
    // The FLAC's audio fits under the size limit, the tags inserted before its audio do not: the
    // insert fails before moving anything, and no cut file is put in place as done.
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("t.vgm"), 3.0);
    const auto roomy = temp.file("roomy"), tight = temp.file("tight");
    roomy.createDirectory();
    tight.createDirectory();
    // The roomy run gives the size of the complete tagged FLAC, which is used to set the limit for
    // the tight run.
    ASSERT_EQ(render_tool::run({"--format=flac", "--out=" + roomy.getFullPathName(), tune.getFullPathName()}).exitCode,
              0);
    const auto tagged = roomy.getChildFile("t.flac").getSize();
    ASSERT_GT(tagged, 8192) << "the tags and their padding are about 4.5 KB";

    // ulimit -f counts 512-byte blocks in dash: 1 KB under the tagged file.
    const auto blocks = juce::String((tagged - 1024) / 512);
    const auto run = render_tool::run({"--format=flac", "--out=" + tight.getFullPathName(), tune.getFullPathName()},
                                      render_tool::Errors::intoOut, "trap '' XFSZ; ulimit -f " + blocks + "; ");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_TRUE(run.out.contains("cannot write the tags")) << run.out;
    // An empty folder shows that neither a cut FLAC nor a temporary file was left behind.
    EXPECT_EQ(namesIn(tight), juce::StringArray()) << run.out;
}

TEST(RenderToolArchive, APackIsAnAlbumNumberedInPackOrder)
{
    testing_support::TempFolder temp;
    const auto pack = temp.file("Game");
    pack.createDirectory();
    // "2 - Stage" is written first, so the track numbers checked below follow the files' names and
    // not the order in which they were created.
    writeTune(pack.getChildFile("2 - Stage.vgm"), 1.0);
    writeTune(pack.getChildFile("1 - Title.vgm"), 0.5);
    const auto out = temp.file("out");
    out.createDirectory();
    // A folder given as the input is a pack. Its outputs go into a subfolder of the same name with
    // two-digit numbers, and it gets album gain without --album.
    const auto run = runMerged({"--format=flac", "--out=" + out.getFullPathName(), pack.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;

    const auto first = TagWriter::read(out.getChildFile("Game/01 - Title.flac"), 2);
    const auto second = TagWriter::read(out.getChildFile("Game/02 - Stage.flac"), 2);
    EXPECT_EQ(first["TRACKNUMBER"], "1");
    EXPECT_EQ(second["TRACKNUMBER"], "2");
    EXPECT_EQ(second["TRACKTOTAL"], "2");
    EXPECT_TRUE(first["REPLAYGAIN_ALBUM_GAIN"].endsWith(" dB")) << run.out;
    EXPECT_EQ(first["REPLAYGAIN_ALBUM_GAIN"], second["REPLAYGAIN_ALBUM_GAIN"]);
}
