// kelvane-render as a program: output, errors and exit status.

#include "cli/RenderToolRun.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

namespace
{
juce::File writeTune(const testing_support::TempFolder& temp, const juce::String& name)
{
    testing_support::VgmWriter vgm;
    // GD3 field order as read back by the info test: title, game, system, author, date, creator
    // and notes, each at its own index.
    vgm.gd3({u"Stage 1", u"", u"Game", u"", u"Mega Drive", u"", u"Composer", u"", u"1991", u"Ripper", u"Notes"});
    // 22050 samples of intro (0.5 s) and a 44100-sample loop (1 s) make 66150 samples, or 1.5 s;
    // the PSG write at the loop point is event index 1.
    vgm.ym(0, 0x28, 0x00).wait(22050).loopHere().psg(0x9F).wait(44100).end();
    // The second argument compresses the output when the name ends in ".vgz".
    return vgm.writeTo(temp.file(name), name.endsWith(".vgz"));
}
} // namespace

TEST(RenderTool, HelpVersionAndUsageErrors)
{
    const auto help = render_tool::run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: kelvane-render [OPTIONS] FILE...")) << help.out;

    const auto version = render_tool::run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("kelvane-render 1.0.6")) << version.out;

    const auto noFile = render_tool::run({});
    EXPECT_EQ(noFile.exitCode, 2);
    EXPECT_TRUE(noFile.err.startsWith("kelvane-render: error: no input file")) << noFile.err;

    // The bad rate is reported with status 2 before the missing "a.vgm" is even looked at.
    const auto badValue = render_tool::run({"--rate=5", "a.vgm"});
    EXPECT_EQ(badValue.exitCode, 2);
    EXPECT_TRUE(badValue.err.startsWith("kelvane-render: error: --rate=5: must be from 8000 to 192000"))
        << badValue.err;
}

TEST(RenderTool, InfoPrintsOneJsonObjectPerFileAndReportsBadFiles)
{
    testing_support::TempFolder temp;
    const auto tune = writeTune(temp, "a.b.vgz");
    const auto notVgm = temp.file("text.vgm");
    notVgm.replaceWithText("this is not a log at all, just some text");
    const auto wrongExtension = temp.file("tune.mp3");
    // A valid log renamed to .mp3 is still rejected, as the error check below expects.
    tune.copyFileTo(wrongExtension);
    const auto missing = temp.file("missing.vgm");

    // The tune is given twice; in `--info` mode this prints two objects instead of being a usage
    // error.
    const auto run =
        render_tool::run({"--info", tune.getFullPathName(), notVgm.getFullPathName(), wrongExtension.getFullPathName(),
                          missing.getFullPathName(), tune.getFullPathName()});
    EXPECT_EQ(run.exitCode, 1) << "some files failed, the others were described";

    juce::StringArray lines;
    lines.addLines(run.out.trimEnd());
    ASSERT_EQ(lines.size(), 2) << run.out;
    const auto json = juce::JSON::parse(lines[0]);
    ASSERT_TRUE(json.isObject()) << lines[0];
    EXPECT_EQ(json["file"].toString(), tune.getFullPathName());
    EXPECT_EQ(json["version"].toString(), "1.50");
    // 22050 + 44100 = 66150 samples, which is 1.5 s; `durationText` shows whole seconds, so it
    // reads "0:01".
    EXPECT_EQ(int(json["totalSamples"]), 66150);
    EXPECT_DOUBLE_EQ(double(json["duration"]), 1.5);
    EXPECT_EQ(json["durationText"].toString(), "0:01");
    EXPECT_TRUE(bool(json["hasLoop"]));
    EXPECT_EQ(int(json["loopSamples"]), 44100);
    EXPECT_EQ(json["title"].toString(), "Stage 1");
    EXPECT_EQ(json["game"].toString(), "Game");
    EXPECT_EQ(json["system"].toString(), "Mega Drive");
    EXPECT_EQ(json["author"].toString(), "Composer");
    EXPECT_EQ(json["date"].toString(), "1991");
    EXPECT_EQ(json["creator"].toString(), "Ripper");
    EXPECT_EQ(json["notes"].toString(), "Notes");
    // From the compiled log: two events, the second one at the loop point.
    EXPECT_EQ(int(json["eventCount"]), 2);
    EXPECT_DOUBLE_EQ(double(json["totalLength"]), 1.5);
    EXPECT_DOUBLE_EQ(double(json["loopedLength"]), 1.5);
    EXPECT_DOUBLE_EQ(double(json["unloopedLength"]), 0.0);
    EXPECT_EQ(int(json["loopEventIndex"]), 1);

    juce::StringArray errors;
    errors.addLines(run.err.trimEnd());
    // One error line per bad input, in the order the inputs were given.
    ASSERT_EQ(errors.size(), 3) << run.err;
    for (int i = 0; i < 3; ++i)
    {
        const juce::File file = i == 0 ? notVgm : i == 1 ? wrongExtension : missing;
        EXPECT_TRUE(errors[i].startsWith("kelvane-render: error: " + file.getFullPathName() + ": ")) << errors[i];
    }
}

TEST(RenderTool, TwoInputsWithOneTargetAreAUsageErrorNamingBoth)
{
    testing_support::TempFolder temp;
    temp.file("a").createDirectory();
    temp.file("b").createDirectory();
    temp.file("o").createDirectory();
    const auto first = writeTune(temp, "a/T.vgm");
    // T.vgm and T.vgz both map to T.wav in the single `--out` folder.
    const auto second = writeTune(temp, "b/T.vgz"); // another extension, the same base name
    const auto other = writeTune(temp, "b/U.vgm");
    const auto out = "--out=" + temp.file("o").getFullPathName();

    const char* modes[] = {"--format=wav", "--multitrack", "--raw", "--patches-at=0.5"};
    for (const auto* mode : modes)
    {
        SCOPED_TRACE(mode);
        // A file that does not clash sits between the two that do, yet the error still names the
        // clashing pair and nothing is rendered.
        const auto run =
            render_tool::run({mode, out, first.getFullPathName(), other.getFullPathName(), second.getFullPathName()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith("kelvane-render: error: " + first.getFullPathName() + " and " +
                                       second.getFullPathName() + ": both write "))
            << run.err;
        // Hidden files are ignored, so only visible output counts toward the expected zero.
        EXPECT_EQ(temp.file("o").getNumberOfChildFiles(
                      juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                  0)
            << "nothing was rendered";
    }

    const auto twice = render_tool::run({out, other.getFullPathName(), other.getFullPathName()});
    EXPECT_EQ(twice.exitCode, 2) << "the same input twice";
    EXPECT_TRUE(twice.err.contains(other.getFullPathName() + " and " + other.getFullPathName())) << twice.err;

    // Without --out each goes to its own folder: no clash.
    const auto apart = render_tool::run({"--quiet", first.getFullPathName(), second.getFullPathName()});
    EXPECT_EQ(apart.exitCode, 0) << apart.err;
    EXPECT_TRUE(temp.file("a/T.wav").existsAsFile());
    EXPECT_TRUE(temp.file("b/T.wav").existsAsFile());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // both reserve terabytes of address space
TEST(RenderTool, FileThatRunsOutOfMemoryIsReportedAndTheBatchGoesOn)
{
    testing_support::TempFolder temp;
    // A VGZ that inflates to 300 MiB of commands: more than a 250 MB address-space limit allows.
    const auto bomb = temp.file("bomb.vgz");
    {
        juce::FileOutputStream file(bomb);
        // Level 1 compression with a GZIP header; 300 MiB of zeros compresses to a small file.
        juce::GZIPCompressorOutputStream gzip(file, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        auto header = testing_support::VgmWriter().build();
        // The header is cut to 0x40 bytes, and everything after it in the file is the zero-filled
        // data.
        header.resize(0x40);
        gzip.write(header.data(), header.size());
        // One MiB of zeros written 300 times gives the 300 MiB of commands.
        const std::vector<char> zeros(1 << 20, 0);
        for (int mib = 0; mib < 300; ++mib)
            gzip.write(zeros.data(), zeros.size());
    }
    const auto tune = writeTune(temp, "good.vgm");

    // `ulimit -v` takes units of 1024 bytes, so 250000 caps the tool at about 256 MB; stderr goes
    // to the file named by KELVANE_ERR.
    juce::StringArray command{"/bin/sh", "-c", "ulimit -v 250000 && exec \"$0\" \"$@\" 2>\"$KELVANE_ERR\"",
                              KELVANE_RENDER_PATH};
    command.addArray({bomb.getFullPathName(), tune.getFullPathName()});
    const auto errFile = temp.file("stderr.txt");
    ::setenv("KELVANE_ERR", errFile.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(command, juce::ChildProcess::wantStdOut));
    // Reading all output drains stdout while the child runs.
    process.readAllProcessOutput();
    ASSERT_TRUE(process.waitForProcessToFinish(120000));
    const auto err = errFile.loadFileAsString();

    EXPECT_EQ(process.getExitCode(), 1u) << err;
    EXPECT_TRUE(err.contains("kelvane-render: error: " + bomb.getFullPathName() + ": too large to load")) << err;
    EXPECT_TRUE(temp.file("good.wav").existsAsFile()) << "the next file was still rendered\n" << err;
    EXPECT_FALSE(temp.file("bomb.wav").exists());
    // A leftover dot-file would mean a temporary output was not removed after the failure.
    for (const auto& f : temp.folder.findChildFiles(juce::File::findFiles, false, "*"))
        EXPECT_FALSE(f.getFileName().startsWith(".")) << "temporary file left: " << f.getFileName();
}
#endif
