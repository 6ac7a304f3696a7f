// kelvane-render as a program: output, errors and exit status.

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

namespace
{
struct ToolRun
{
    int exitCode = -1;
    juce::String out, err;
};

ToolRun runTool(const juce::StringArray& arguments)
{
    const testing_support::TempFolder temp;
    const auto errFile = temp.file("stderr.txt");
    // The shell keeps stderr apart from stdout.
    juce::StringArray command{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KELVANE_ERR\"", KELVANE_RENDER_PATH};
    command.addArray(arguments);
    ToolRun run;
    juce::ChildProcess process;
    ::setenv("KELVANE_ERR", errFile.getFullPathName().toRawUTF8(), 1);
    if (!process.start(command, juce::ChildProcess::wantStdOut))
        return run;
    run.out = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    run.exitCode = int(process.getExitCode());
    run.err = errFile.loadFileAsString();
    return run;
}

juce::File writeTune(const testing_support::TempFolder& temp, const juce::String& name)
{
    testing_support::VgmWriter vgm;
    vgm.gd3({u"Stage 1", u"", u"Game", u"", u"Mega Drive", u"", u"Composer", u"", u"1991", u"Ripper", u"Notes"});
    vgm.ym(0, 0x28, 0x00).wait(22050).loopHere().psg(0x9F).wait(44100).end();
    return vgm.writeTo(temp.file(name), name.endsWith(".vgz"));
}
} // namespace

TEST(RenderTool, HelpVersionAndUsageErrors)
{
    const auto help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: kelvane-render [OPTIONS] FILE...")) << help.out;

    const auto version = runTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("kelvane-render 1.0.6")) << version.out;

    const auto noFile = runTool({});
    EXPECT_EQ(noFile.exitCode, 2);
    EXPECT_TRUE(noFile.err.startsWith("kelvane-render: error: no input file")) << noFile.err;

    const auto badValue = runTool({"--rate=5", "a.vgm"});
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
    tune.copyFileTo(wrongExtension);
    const auto missing = temp.file("missing.vgm");

    const auto run = runTool({"--info", tune.getFullPathName(), notVgm.getFullPathName(),
                              wrongExtension.getFullPathName(), missing.getFullPathName(), tune.getFullPathName()});
    EXPECT_EQ(run.exitCode, 1) << "some files failed, the others were described";

    juce::StringArray lines;
    lines.addLines(run.out.trimEnd());
    ASSERT_EQ(lines.size(), 2) << run.out;
    const auto json = juce::JSON::parse(lines[0]);
    ASSERT_TRUE(json.isObject()) << lines[0];
    EXPECT_EQ(json["file"].toString(), tune.getFullPathName());
    EXPECT_EQ(json["version"].toString(), "1.50");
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
    ASSERT_EQ(errors.size(), 3) << run.err;
    for (int i = 0; i < 3; ++i)
    {
        const juce::File file = i == 0 ? notVgm : i == 1 ? wrongExtension : missing;
        EXPECT_TRUE(errors[i].startsWith("kelvane-render: error: " + file.getFullPathName() + ": ")) << errors[i];
    }
}
