// kelvane-render's option parser.

#include "cli/CommandLine.h"
#include "cli/InputList.h"

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

namespace
{
// The working folder does not have to exist, since the parser only resolves relative paths against
// it.
const juce::File WORKING_FOLDER("/music/work");

CommandLine::Result parse(const juce::String& line)
{
    juce::StringArray arguments;
    // Double quotes group a token, so "a b.vgz" stays one argument. trim and unquoted then remove
    // the spaces and quotes around it.
    arguments.addTokens(line, " ", "\"");
    arguments.trim();
    for (auto& a : arguments)
        a = a.unquoted();
    // The 4 is the core count. It shows up as the default --jobs in the defaults test.
    return CommandLine::parse(arguments, WORKING_FOLDER, 4);
}
} // namespace

TEST(CommandLine, DefaultsAreThePlayersExportSettingsAfterStartUp)
{
    const auto result = parse("a.vgm");
    ASSERT_TRUE(result.ok()) << result.error;
    const auto& s = result.settings;
    EXPECT_EQ(s.mode, RenderSettings::Mode::render);
    // Format 0 is WAV, the first of the values that the --format error message lists.
    EXPECT_EQ(s.format, 0);
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.bitDepth, 16);
    EXPECT_FALSE(s.multiTrack);
    EXPECT_EQ(s.loops, 2u);
    EXPECT_EQ(s.fadeSeconds, 1.0);
    EXPECT_EQ(s.jobs, 4);
    EXPECT_EQ(s.tuning.ymLevel, 0.3);
    EXPECT_EQ(s.tuning.ymClock, 7678402.0);
    EXPECT_EQ(s.tuning.ladderFXThreshold, 0.0001);
    EXPECT_EQ(s.tuning.ladderFXOffset, 0.024);
    EXPECT_EQ(s.tuning.quantizer, 128.0);
    EXPECT_EQ(s.tuning.snLevel, 1.168);
    EXPECT_EQ(s.tuning.snClock, 3564000.0);
    EXPECT_EQ(s.tuning.mainLevel, 1.0);
    EXPECT_EQ(s.tuning.vgmRate, 43870.0);
    EXPECT_EQ(s.tuning.filterCutoffHz, 3835.2);
    ASSERT_EQ(s.files.size(), 1);
    EXPECT_EQ(s.files[0], WORKING_FOLDER.getChildFile("a.vgm"));
    // Without --out, outputs go to the working folder.
    EXPECT_EQ(s.destinationFor(s.files[0]), WORKING_FOLDER);
}

TEST(CommandLine, EveryOptionIsApplied)
{
    // The bare "--" ends the options, so "--odd.vgz" is read as a file name and not as an unknown
    // option.
    const auto result = parse("--out=/tmp/x --format=flac --rate=96000 --bits=24 --multitrack --loops=3 --fade=2.5 "
                              "--jobs=2 --quiet --YM-LEVEL=0.5 --ym-clock=7670453.9 --ladder-fx-threshold=0.002 "
                              "--ladder-fx-offset=0.01 --quantizer=256 --sn-level=1 --sn-clock=3579545 "
                              "--main-level=1.176 --vgm-rate=44100 --filter-cutoff-freq=5000 -- --odd.vgz \"a b.vgz\"");
    ASSERT_TRUE(result.ok()) << result.error;
    const auto& s = result.settings;
    EXPECT_EQ(s.outFolder, juce::File("/tmp/x"));
    EXPECT_EQ(s.format, 2);
    EXPECT_EQ(s.sampleRate, 96000);
    EXPECT_EQ(s.bitDepth, 24);
    EXPECT_TRUE(s.multiTrack);
    EXPECT_EQ(s.loops, 3u);
    EXPECT_EQ(s.fadeSeconds, 2.5);
    EXPECT_EQ(s.jobs, 2);
    EXPECT_TRUE(s.quiet);
    EXPECT_EQ(s.tuning.ymLevel, 0.5) << "keys ignore case, as the player's";
    EXPECT_EQ(s.tuning.ymClock, 7670453.9) << "truncated only when applied";
    EXPECT_EQ(s.tuning.ladderFXThreshold, 0.002);
    EXPECT_EQ(s.tuning.ladderFXOffset, 0.01);
    EXPECT_EQ(s.tuning.quantizer, 256.0);
    EXPECT_EQ(s.tuning.snLevel, 1.0);
    EXPECT_EQ(s.tuning.snClock, 3579545.0);
    EXPECT_EQ(s.tuning.mainLevel, 1.176);
    EXPECT_EQ(s.tuning.vgmRate, 44100.0);
    EXPECT_EQ(s.tuning.filterCutoffHz, 5000.0);
    EXPECT_EQ(s.files, juce::Array<juce::File>(
                           {WORKING_FOLDER.getChildFile("--odd.vgz"), WORKING_FOLDER.getChildFile("a b.vgz")}));
    EXPECT_EQ(s.destinationFor(s.files[0]), juce::File("/tmp/x"));
}

TEST(CommandLine, ModesAndTheirValues)
{
    EXPECT_EQ(parse("--info a.vgm").settings.mode, RenderSettings::Mode::info);
    EXPECT_EQ(parse("--raw a.vgm").settings.mode, RenderSettings::Mode::raw);
    const auto patches = parse("--patches-at=12.5 a.vgm");
    EXPECT_EQ(patches.settings.mode, RenderSettings::Mode::patches);
    EXPECT_EQ(patches.settings.patchesAtSeconds, 12.5);
    EXPECT_EQ(parse("--patch-bank a.vgm").settings.mode, RenderSettings::Mode::patchBank);
    EXPECT_FALSE(parse("a.vgm").settings.tuning.asRecorded);
    EXPECT_TRUE(parse("--as-recorded --info a.vgm").settings.tuning.asRecorded);
    // --help wins even though an unknown option follows it, so --bogus is never reported.
    EXPECT_EQ(parse("a.vgm --help --bogus").settings.mode, RenderSettings::Mode::help);
    EXPECT_EQ(parse("--version").settings.mode, RenderSettings::Mode::version);
    // --version is accepted without an input file, unlike every other mode.
    EXPECT_TRUE(parse("--version").ok());
    // --merge-manifest is accepted here only because --manifest is also given, as the usage error
    // for it alone shows.
    const auto track = parse("--track=7/12 --manifest=m --merge-manifest=hosts.jsonl a.vgm");
    ASSERT_TRUE(track.ok()) << track.error;
    EXPECT_EQ(track.settings.trackNumber, 7);
    EXPECT_EQ(track.settings.trackTotal, 12);
    EXPECT_EQ(track.settings.mergeManifest.getFileName(), "hosts.jsonl");
}

// Each case is a command line and the start of the error it must produce. Every message begins
// with the argument as it was written.
struct UsageErrorCase
{
    const char* line;
    const char* error; // the start of the message
};

// clang-format off
const UsageErrorCase USAGE_ERRORS[] = {
    { "",                          "no input file" },
    { "--quiet",                   "no input file" },
    { "--bogus a.vgm",             "--bogus: unknown option" },
    { "--format=mp3 a.vgm",        "--format=mp3: must be one of wav, aiff, flac" },
    { "--rate=7999 a.vgm",         "--rate=7999: must be from 8000 to 192000" },
    { "--rate=192001 a.vgm",       "--rate=192001: must be from" },
    { "--rate=44100.5 a.vgm",      "--rate=44100.5: not a whole number" },
    { "--rate=fast a.vgm",         "--rate=fast: not a number" },
    { "--rate= a.vgm",             "--rate=: not a number" },
    { "--rate a.vgm",              "--rate: needs a value" },
    { "--bits=32 a.vgm",           "--bits=32: must be one of 16, 24" },
    { "--loops=0 a.vgm",           "--loops=0: must be from 1" },
    { "--fade=-1 a.vgm",           "--fade=-1: must be from 0" },
    { "--jobs=0 a.vgm",            "--jobs=0: must be from 1" },
    { "--multitrack=yes a.vgm",    "--multitrack=yes: takes no value" },
    { "--out= a.vgm",              "--out=: needs a folder" },
    { "--ym-level=3 a.vgm",        "--ym-level=3: must be from 0 to 2" },
    { "--ym-level=0.3x a.vgm",     "--ym-level=0.3x: not a number" },
    { "--ym-level a.vgm",          "--ym-level: needs a value" },
    { "--quantizer=10 a.vgm",      "--quantizer=10: must be from 16 to 8192" },
    { "--patches-at=-1 a.vgm",     "--patches-at=-1: must be from 0" },
    { "--info --raw a.vgm",        "--raw: --info, --raw, --patches-at and --patch-bank exclude each other" },
    { "--raw --patch-bank a.vgm",  "--patch-bank: --info, --raw, --patches-at and --patch-bank exclude" },
    { "--as-recorded=1 a.vgm",     "--as-recorded=1: takes no value" },
    { "--raw --multitrack a.vgm",  "--raw: cannot be combined with --multitrack" },
    { "--track=3 a.vgm",           "--track=3: must be N/TOTAL" },
    { "--track=4/3 a.vgm",         "--track=4/3: must be from 1 to 3" },
    { "--track=1/0 a.vgm",         "--track=1/0: TOTAL must be from 1" },
    { "--track=1/2 a.vgm b.vgm",   "--track: only for one input" },
    { "--track=1/2 --album a.vgm", "--track: only for one input" },
    { "--merge-manifest=m a.vgm",  "--merge-manifest: needs --manifest=FILE" },
    { "--inputs-from= a.vgm",      "--inputs-from=: needs a file" },
    { "--stage-tracks= a.vgm",     "--stage-tracks=: needs a folder" },
    { "--stage-tracks=s --info a", "--info: --info, --raw, --patches-at and --patch-bank exclude" },
};
// clang-format on

class UsageError : public testing::TestWithParam<UsageErrorCase>
{
};

TEST_P(UsageError, IsReportedWithTheArgument)
{
    const auto result = parse(GetParam().line);
    EXPECT_FALSE(result.ok());
    // Only the start of the message is compared, so the wording after it can grow without breaking
    // these cases.
    EXPECT_TRUE(result.error.startsWith(GetParam().error)) << result.error;
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageError, testing::ValuesIn(USAGE_ERRORS));

TEST(CommandLine, OnlyARunOfOneTuneRendersItOnTwoThreads)
{
    // A batch pays in CPU, and two threads cost more CPU than one: its exports take one each. A pack
    // given alone is a batch of its tracks.
    struct Case
    {
        // One case is one row of the table: the machine's cores, --jobs, the number of input
        // files, the number of tunes the run exports, and the threads expected per export.
        int cores, jobs, files, exportsInRun, threads;
    };
    // Two threads are expected only with two or more cores and at most one file and one tune. Four
    // files, two files, or one pack exporting 12 tunes each give one thread.
    for (const auto& c : {Case{2, 2, 1, 0, 2}, Case{2, 2, 1, 1, 2}, Case{1, 1, 1, 0, 1}, Case{2, 1, 4, 0, 1},
                          Case{2, 2, 4, 0, 1}, Case{8, 8, 2, 0, 1}, Case{8, 4, 1, 12, 1}, Case{2, 2, 0, 0, 2}})
    {
        RenderSettings settings;
        settings.jobs = c.jobs;
        for (int f = 0; f < c.files; ++f)
            settings.files.add(juce::File("/tunes/" + juce::String(f) + ".vgm"));
        settings.exportsInRun = c.exportsInRun;
        EXPECT_EQ(settings.threadsPerExport(c.cores), c.threads)
            << c.cores << " cores, --jobs=" << c.jobs << ", " << c.files << " files, " << c.exportsInRun << " tunes";
    }
}

TEST(InputList, SplitsNulOrLineSeparatedPathsAndRefusesWhatIsWrittenWrong)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string bytes;
        std::vector<std::string> paths; // empty: an error starting with `error`
        const char* error;
    };
    // An overlong encoding is invalid UTF-8 even though it decodes to a plain character.
    const std::string notUtf8 = "a\xC0\x89.vgm"; // an overlong tab
    const Case cases[] = {
        {"a.vgm\nb c/d.vgz\n", {"a.vgm", "b c/d.vgz"}, ""},
        {"a.vgm\nb.vgm", {"a.vgm", "b.vgm"}, ""},                        // the last separator is optional
        {"one\nline.vgm\0two.vgm\0"s, {"one\nline.vgm", "two.vgm"}, ""}, // a NUL: newlines are part of names
        {"x.vgm\0"s, {"x.vgm"}, ""},
        {"", {}, "no entry"},
        {"\n", {}, "entry 1: empty"},
        {"a.vgm\n\nb.vgm\n", {}, "entry 2: empty"},
        {"a.vgm\0\0b.vgm"s, {}, "entry 2: empty"},
        {"a.vgm\r\nb.vgm\r\n", {}, "entry 1: holds a carriage return"},
        {"a.vgm\n" + notUtf8 + "\n", {}, "entry 2: not well-formed UTF-8"},
        {std::string(InputList::maxPathBytes + 1, 'x') + "\n", {}, "entry 1: longer than 4096 bytes"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> paths;
        const auto error = InputList::parse(c.bytes.data(), c.bytes.size(), paths);
        if (c.paths.empty())
        {
            // rfind with a position of 0 matches only at the start, so this is a starts-with check
            // on the error.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error << " for " << c.bytes;
        }
        else
        {
            EXPECT_EQ(error, "") << c.bytes;
            EXPECT_EQ(paths, c.paths) << c.bytes;
        }
    }

    // Paths are taken in the option's place, relative ones from the working folder; a bad list is a usage error.
    testing_support::TempFolder temp;
    const auto list = temp.file("list");
    // The explicit "\n" line ending matters, because the default in replaceWithText writes CRLF,
    // which the list refuses.
    list.replaceWithText("b.vgm\n/abs/c.vgz\n", false, false, "\n");
    const auto result = parse("a.vgm --inputs-from=" + list.getFullPathName() + " d.vgm");
    ASSERT_TRUE(result.ok()) << result.error;
    // The list's paths take the place of the option between a.vgm and d.vgm. The absolute path is
    // kept as written.
    const juce::StringArray expected{"/music/work/a.vgm", "/music/work/b.vgm", "/abs/c.vgz", "/music/work/d.vgm"};
    ASSERT_EQ(result.settings.files.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(result.settings.files[i].getFullPathName(), expected[i]);
    // This write uses the default line endings, and the CR comes from the text itself, so the list
    // fails on its first entry.
    list.replaceWithText("b.vgm\r\n");
    EXPECT_TRUE(
        parse("--inputs-from=" + list.getFullPathName())
            .error.startsWith("--inputs-from=" + list.getFullPathName() + ": entry 1: holds a carriage return"));
    // A list that cannot be found is a usage error ending in "no such file".
    EXPECT_TRUE(parse("--inputs-from=/no/such/list").error.endsWith(": no such file"));
}
