// kelvane-render's renders: identity with the player's export, multi-track, raw output, patches, interrupts.

#include "export/Renderer.h"
#include "patch/DmpFormat.h"

#include "cli/RenderToolRun.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
/** A short looping tune with an FM note on channel 1, a DAC level on channel 6 and a PSG tone. */
juce::File writeTune(const juce::File& file)
{
    testing_support::VgmWriter vgm;
    // The operator register writes that follow cover only the four slots of channel 1, so one FM
    // voice is defined; the patch tests below read back its algorithm 7 and TL 16 from the first
    // .dmp.
    vgm.ym(0, 0xB0, 0x07).ym(0, 0xB4, 0xC0); // channel 1: algorithm 7, both speakers
    for (uint8_t slot : {0x30, 0x34, 0x38, 0x3C})
        vgm.ym(0, slot, 0x01); // MUL 1
    for (uint8_t slot : {0x50, 0x54, 0x58, 0x5C})
        vgm.ym(0, slot, 0x1F); // AR 31
    for (uint8_t slot : {0x40, 0x44, 0x48, 0x4C})
        vgm.ym(0, slot, 0x10);               // TL 16
    vgm.ym(0, 0xA4, 0x22).ym(0, 0xA0, 0x69); // A4
    vgm.ym(0, 0x28, 0xF0);                   // key on
    vgm.psg(0x8E).psg(0x0F).psg(0x92);       // PSG tone 1
    // This is the DAC level on channel 6 that the function comment names; it is written once
    // before the loop and again on each pass.
    vgm.ym(0, 0x2B, 0x80).ym(0, 0x2A, 0xA0);
    // At 44100 samples per second the intro wait of 11025 is 0.25 s and the looped wait of 22050
    // is 0.5 s; the raw-output test relies on exactly these lengths.
    vgm.wait(11025).loopHere().ym(0, 0x2A, 0x60).wait(22050).ym(0, 0x2A, 0x60).end();
    return vgm.writeTo(file);
}

// Errors go into `out`, so the checks below can find both the tool's messages and its error lines
// in one string.
render_tool::Run runMerged(const juce::StringArray& arguments)
{
    return render_tool::run(arguments, render_tool::Errors::intoOut);
}

// A file that cannot be read leaves the block empty, so a missing counterpart fails the byte
// comparison instead of crashing.
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

// Produces the player's own export of `tune` into `folder`, to compare byte for byte with what the
// tool writes.
void exportWithRenderer(const juce::File& tune, const juce::File& folder, bool multiTrack, int format)
{
    Renderer renderer;
    // gtest's ASSERT in a void helper only returns from the helper; the calling test goes on and
    // compares whatever files exist.
    ASSERT_EQ(renderer.prepare(tune, TuningOptions{}), VgmFile::LoadStatus::loaded);
    renderer.setDestination(folder.getFullPathName());
    renderer.setMultiTrack(multiTrack);
    renderer.setFormat(format);
    juce::String last;
    // Only the last message is kept; the reference to `last` outlives the thread because the
    // thread is waited for before the function returns.
    renderer.onMessage = [&](const juce::String& m) { last = m; };
    renderer.startThread();
    // A timeout of -1 waits with no limit, so `last` holds the final message once the export has
    // finished.
    renderer.waitForThreadToExit(-1);
    ASSERT_EQ(last, "exportDone");
}
} // namespace

TEST(RenderToolExport, OutputIsIdenticalToTheRendererExport)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("Stage 1.vgm"));
    const auto viaTool = temp.file("tool"), viaRenderer = temp.file("renderer");
    viaTool.createDirectory();
    viaRenderer.createDirectory();

    // Both runs write into the same two folders, so the comparison below covers the single-track
    // and the multi-track files together.
    for (const bool multiTrack : {false, true})
    {
        juce::StringArray arguments{"--out=" + viaTool.getFullPathName(), "--format=flac", tune.getFullPathName()};
        if (multiTrack)
            arguments.insert(0, "--multitrack");
        const auto run = runMerged(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // Format 2 must be the format the tool's `--format=flac` selects, or the byte comparison
        // below cannot succeed.
        exportWithRenderer(tune, viaRenderer, multiTrack, 2);
    }

    const auto files = viaRenderer.findChildFiles(juce::File::findFiles, false);
    // The renderer's folder is the reference: each file there must also exist, under the same
    // name, in the tool's folder.
    EXPECT_EQ(files.size(), 11);
    for (const auto& file : files)
        EXPECT_TRUE(bytesOf(file) == bytesOf(viaTool.getChildFile(file.getFileName()))) << file.getFileName();
}

TEST(RenderToolExport, FailuresNameTheFileAndTheOthersStillRender)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("good.vgm"));
    const auto missing = temp.file("missing.vgm");
    // The missing file comes first, with two jobs, to show that one input's failure neither stops
    // nor hides the rendering of the other.
    const auto run = runMerged(
        {"--jobs=2", "--out=" + temp.folder.getFullPathName(), missing.getFullPathName(), tune.getFullPathName()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("kelvane-render: error: " + missing.getFullPathName() + ": ")) << run.out;
    // The good tune is written as "good.wav" into the `--out` folder.
    EXPECT_TRUE(temp.file("good.wav").existsAsFile());

    // A destination that does not exist is reported against each input, with exit status 1 and not
    // the usage status 2.
    const auto noFolder = runMerged({"--out=" + temp.file("nowhere").getFullPathName(), tune.getFullPathName()});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(noFolder.out.contains("kelvane-render: error: " + tune.getFullPathName() + ": destination folder"))
        << noFolder.out;
}

TEST(RenderToolExport, RawOutputIsFourFloatChannelsAtTheChipRate)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("raw.vgm"));
    // With no `--out`, the raw file is written beside the tune, in the temporary folder.
    const auto run = runMerged({"--raw", "--loops=1", tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(temp.file("raw - raw.wav")), true));
    ASSERT_NE(reader, nullptr);
    // Integer division gives 7678402 / 144 = 53322 Hz. The length check below then expects about
    // 0.75 × 44100 / 43870 × 53322 ≈ 40201 samples, give or take 2.
    EXPECT_EQ(reader->sampleRate, double(7678402 / 144)) << "the YM2612 clock / 144";
    EXPECT_EQ(reader->numChannels, 4u);
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    // Intro 0.25 s and one pass of the 0.5 s loop, in log time played at 43870 / 44100.
    EXPECT_NEAR(double(reader->lengthInSamples), 0.75 * 44100.0 / 43870.0 * reader->sampleRate, 2.0);
}

TEST(RenderToolExport, PatchesAtWritesTheSixVoices)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("voices.vgm"));
    // 0.1 s is inside the 0.25 s intro, after the key-on at time 0, so every channel's registers
    // are already set.
    const auto run = runMerged({"--patches-at=0.1", tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    for (int n = 1; n <= 6; ++n)
    {
        const auto base = "voices - YM" + juce::String(n);
        // One .dmp and one .repatch file are written for each of the six FM channels, including
        // channels the tune never sets up.
        EXPECT_EQ(temp.file(base + ".dmp").getSize(), juce::int64(DmpFormat::fileSize));
        EXPECT_TRUE(temp.file(base + ".repatch").loadFileAsString().contains("<JukeboxPatch version=\"1.0\">"));
    }
    const auto dmp = bytesOf(temp.file("voices - YM1.dmp"));
    // The byte offsets come from the DMP layout; the messages state which register each byte must
    // mirror.
    EXPECT_EQ(static_cast<const uint8_t*>(dmp.getData())[5], 7) << "algorithm 7 of channel 1";
    EXPECT_EQ(static_cast<const uint8_t*>(dmp.getData())[8], 16) << "TL 16 of operator 1";

    // A time far beyond the tune's length is an error for that input, with status 1.
    const auto past = runMerged({"--patches-at=100", tune.getFullPathName()});
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_TRUE(past.out.contains("past the end")) << past.out;
}

TEST(RenderToolExport, PatchBankWritesEachVoiceOnceAndSaysWhenThereIsNone)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp.file("voices.vgm"));
    // The bank goes into a folder named "<tune> - bank" beside the tune, with the voices numbered
    // from 001.
    const auto run = runMerged({"--patch-bank", "--quiet", tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto folder = temp.file("voices - bank");
    const auto dmp = bytesOf(folder.getChildFile("voices - 001.dmp"));
    ASSERT_EQ(dmp.getSize(), DmpFormat::fileSize);
    EXPECT_EQ(static_cast<const uint8_t*>(dmp.getData())[5], 7) << "algorithm 7 of channel 1";
    EXPECT_TRUE(folder.getChildFile("voices - 001.repatch").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("voices - 002.dmp").exists());
    EXPECT_EQ(juce::JSON::parse(folder.getChildFile("bank.json"))["voices"].size(), 1);
    // One voice gives exactly three entries: its .dmp, its .repatch and bank.json.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 3)
        << "no temporary file is left";

    testing_support::VgmWriter psgOnly;
    // A PSG-only tune has no FM voice to collect, so the bank is empty; this still exits 0 but
    // reports the empty bank and writes a bank.json.
    const auto quiet = psgOnly.psg(0x90).wait(4410).end().writeTo(temp.file("psg.vgm"));
    const auto empty = runMerged({"--patch-bank", quiet.getFullPathName()});
    ASSERT_EQ(empty.exitCode, 0) << empty.out;
    EXPECT_TRUE(empty.out.contains("the bank is empty")) << empty.out;
    EXPECT_EQ(juce::JSON::parse(temp.file("psg - bank").getChildFile("bank.json"))["voices"].size(), 0);
}

TEST(RenderToolExport, APacksBankIsOneBankAcrossItsTracksInPackOrder)
{
    testing_support::TempFolder temp;
    const auto pack = temp.file("Soundtrack");
    ASSERT_TRUE(pack.createDirectory().wasOk());
    // Channel `ch` (0-2) gets algorithm 7 with every operator at MUL `multiple`, then one note.
    const auto note = [](testing_support::VgmWriter& vgm, uint8_t ch, uint8_t multiple)
    {
        vgm.ym(0, uint8_t(0xB0 + ch), 0x07);
        for (uint8_t slot : {0x30, 0x34, 0x38, 0x3C})
            vgm.ym(0, uint8_t(slot + ch), multiple);
        // Key-on for channel `ch`, held 441 samples (10 ms at 44100 Hz), then key-off and another
        // 10 ms.
        vgm.ym(0, 0x28, uint8_t(0xF0 | ch)).wait(441).ym(0, 0x28, ch).wait(441);
    };
    testing_support::VgmWriter first, second;
    note(first, 0, 1);
    first.end().writeTo(pack.getChildFile("1 - a.vgm"));
    // Channel index 2 appears as channel 3 in bank.json, which numbers channels from 1.
    note(second, 2, 1); // the first track's voice, on channel 3
    // MUL 5 makes this voice different from the first one, so the bank holds two voices, and this
    // one is first used on channel 2.
    note(second, 1, 5); // a voice of its own
    // The third GD3 field is the game name; it is the only game tag in the pack, so the bank's
    // files are named after it.
    second.gd3({u"B", u"", u"Test Game", u"", u"", u"", u"", u"", u"", u"", u""});
    second.end().writeTo(pack.getChildFile("2 - b.vgm"));
    // An entry that is not a VGM log is listed under "skipped" and makes the run exit 1, but the
    // bank is still written from the other tracks.
    pack.getChildFile("3 - bad.vgm").replaceWithText("not a log");

    const auto run = runMerged({"--patch-bank", "--quiet", pack.getFullPathName()});
    EXPECT_EQ(run.exitCode, 1) << "a track could not be read: " << run.out;
    EXPECT_TRUE(run.out.contains("3 - bad.vgm")) << run.out;
    const auto folder = temp.file("Soundtrack - bank");
    EXPECT_TRUE(folder.getChildFile("Test Game - 001.dmp").existsAsFile()) << "named after the first game tag";
    EXPECT_TRUE(folder.getChildFile("Test Game - 002.repatch").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("Test Game - 003.dmp").exists());

    const auto index = juce::JSON::parse(folder.getChildFile("bank.json"));
    EXPECT_EQ(index["tracks"].size(), 2);
    EXPECT_EQ(index["tracks"][0].toString(), "1 - a.vgm");
    ASSERT_EQ(index["skipped"].size(), 1);
    EXPECT_TRUE(index["skipped"][0].toString().startsWith("3 - bad.vgm: ")) << index["skipped"][0].toString();
    const auto voices = index["voices"];
    ASSERT_EQ(voices.size(), 2);
    const auto shared = voices[0]["uses"];
    ASSERT_EQ(shared.size(), 2);
    EXPECT_EQ(shared[0]["track"].toString(), "1 - a.vgm");
    EXPECT_EQ(int(shared[0]["channels"][0]), 1);
    EXPECT_EQ(shared[1]["track"].toString(), "2 - b.vgm");
    EXPECT_EQ(int(shared[1]["channels"][0]), 3);
    // The shared voice is keyed on once in each track, giving two key-ons.
    EXPECT_EQ(int(voices[0]["keyOns"]), 2);
    EXPECT_EQ(voices[1]["firstUse"]["track"].toString(), "2 - b.vgm");
    EXPECT_EQ(int(voices[1]["firstUse"]["channel"]), 2);
}

TEST(RenderToolExport, AsRecordedInfoNamesTheClocksItCannotTake)
{
    testing_support::TempFolder temp;
    testing_support::VgmWriter vgm;
    // In the VGM header, field 0x2C is the YM2612 clock and 0x0C the SN76489 clock; the YM2612
    // clock is left at 0, which is the case the note reports.
    vgm.field(0x2C, 0).field(0x0C, 3546893).ym(0, 0x28, 0x00).psg(0x9F).wait(4410).end();
    const auto tune = vgm.writeTo(temp.file("pal.vgm"));
    const auto run = runMerged({"--info", "--as-recorded", tune.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Only the first line is parsed, as the output may contain more than the JSON object.
    const auto info = juce::JSON::parse(run.out.upToFirstOccurrenceOf("\n", false, false));
    EXPECT_EQ(int(info["headerSn76489ClockHz"]), 3546893);
    const auto recorded = info["asRecorded"];
    EXPECT_EQ(int(recorded["sn76489ClockHz"]), 3546893);
    // With no YM2612 clock in the header, the as-recorded view uses 7678402 Hz and adds a note
    // saying so.
    EXPECT_EQ(int(recorded["ym2612ClockHz"]), 7678402);
    EXPECT_EQ(double(recorded["vgmRate"]), 44100.0);
    ASSERT_EQ(recorded["notes"].size(), 1);
    EXPECT_TRUE(recorded["notes"][0].toString().startsWith("YM2612: the header gives no clock")) << run.out;

    const auto plain = runMerged({"--info", tune.getFullPathName()});
    // Without `--as-recorded` the key is missing, and the parsed value is void.
    EXPECT_TRUE(juce::JSON::parse(plain.out)["asRecorded"].isVoid()) << "only asked for";
}

TEST(RenderToolExport, InterruptLeavesNoPartialFile)
{
    testing_support::TempFolder temp;
    testing_support::VgmWriter vgm; // ten minutes of DAC level: long enough to be interrupted
    // 44100 × 600 = 26,460,000 samples, which is ten minutes at 44100 Hz.
    vgm.ym(0, 0x2B, 0x80).ym(0, 0x2A, 0xA0).wait(44100 * 600).psg(0x9F).end();
    const auto tune = vgm.writeTo(temp.file("long.vgm"));

    juce::ChildProcess process;
    // The tool is started directly, with no shell in between, so the process that pgrep finds is
    // the tool itself.
    ASSERT_TRUE(process.start(juce::StringArray{KELVANE_RENDER_PATH, tune.getFullPathName()}));
    // Half a second lets rendering start, so the interrupt arrives while an output file is being
    // written.
    juce::Thread::sleep(500);
    // The child's process id is not exposed: find it by its unique argument.
    juce::ChildProcess pgrep;
    // `-f` matches the whole command line, `-n` picks the newest match, and `--` keeps the path
    // from being read as options.
    ASSERT_TRUE(pgrep.start(juce::StringArray{"pgrep", "-f", "-n", "--", tune.getFullPathName()}));
    const int pid = pgrep.readAllProcessOutput().trim().getIntValue();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGINT);
    process.waitForProcessToFinish(30000);
    // 130 is the usual status for a process ended by SIGINT: 128 + 2.
    EXPECT_EQ(process.getExitCode(), 130u);
    // Only the tune is left: no .wav file and no temporary file.
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "only the tune";
}
