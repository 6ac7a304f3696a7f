/*
 * Tests how a launch command line becomes option values, an input file and engine settings.
 * LaunchOptions::parse reads "--key=value" tokens and takes the last token as the input path.
 * resolvedInput and inputFile turn that path into a file against a launcher's folder and record an
 * inputError, while applyTo sets every option on a PlaybackEngine and applyGivenTo sets only the
 * options named. KelvaneApplication's fileOfLaunch and its remembered as-recorded setting are
 * checked too, the latter against a settings file under a temporary XDG_CONFIG_HOME.
 */
#include "app/LaunchOptions.h"
#include "app/KelvaneApplication.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

namespace
{
// Finds an option by its exact key and throws on an unknown one, so a mistyped key in a table
// fails the test instead of yielding a reference to nothing.
const TuningOptions::Option& option(const char* key)
{
    for (const auto& o : TuningOptions::OPTIONS)
        if (juce::String(o.key) == key)
            return o;
    throw std::invalid_argument(key);
}
} // namespace

TEST(LaunchOptions, ReadsOptionValuesLikeThePlayer)
{
    struct Case
    {
        const char* commandLine;
        const char* key;
        double value;
    };
    // clang-format off
    for (const Case c : {
             // The expected values in the rows below also show the defaults: 0.3 for --ym-level
             // and 43870 for --vgm-rate.
             Case{ "--YM-LEVEL=0.5",                   "--ym-level", 0.5 },   // keys ignore case
             Case{ "--ym-level=0.5 --ym-level=0.7",    "--ym-level", 0.7 },   // the later one wins
             Case{ "--ym-level 0.5",                   "--ym-level", 0.3 },   // no '=': ignored, default
             Case{ "",                                  "--vgm-rate", 43870.0 },
             Case{ "--quantizer=abc",                  "--quantizer", 0.0 },  // not a number: 0
             Case{ "-x --sn-clock=3564000.9",          "--sn-clock", 3564000.9 },
         })
        // clang-format on
        EXPECT_EQ(LaunchOptions::parse(c.commandLine).valueOf(option(c.key)), c.value) << c.commandLine;
}

TEST(LaunchOptions, TakesTheLastTokenAsTheInputPathAndResolvesARelativeOneInTheLaunchersFolder)
{
    const juce::File launcherFolder("/home/me/music");
    struct Case
    {
        const char* commandLine;
        const char* path;
        const char* resolved; // "": no file
    };
    // clang-format off
    for (const Case c : {
             // A quoted token keeps its spaces, and any token after the path (even a trailing
             // space) leaves the path empty.
             Case{ "--ym-level=1 /music/a.vgm",           "/music/a.vgm",           "/music/a.vgm" },
             Case{ "\"/music/my tune.vgz\"",              "/music/my tune.vgz",     "/music/my tune.vgz" },
             Case{ "\"/music/my tune.vgz\" --ym-level=1", "",                       "" },
             Case{ "a.vgm",                               "a.vgm",                  "/home/me/music/a.vgm" },
             Case{ "\"sub dir/b c.vgz\"",                 "sub dir/b c.vgz",        "/home/me/music/sub dir/b c.vgz" },
             Case{ "../other/d.vgm",                      "../other/d.vgm",         "/home/me/other/d.vgm" },
             Case{ "/music/a.vgm ",                       "",                       "" }, // the last token is empty
             Case{ "",                                    "",                       "" },
         })
    // clang-format on
    {
        auto options = LaunchOptions::parse(c.commandLine);
        EXPECT_EQ(options.inputPath, c.path) << c.commandLine;
        // An empty expected string stands for juce::File(), whose full path name is empty.
        EXPECT_EQ(options.resolvedInput(launcherFolder).getFullPathName(), c.resolved) << c.commandLine;
        EXPECT_EQ(options.inputError, "") << c.commandLine;
    }
    // Without the launcher's folder a relative path cannot be opened, and says so.
    auto relative = LaunchOptions::parse("music/a.vgm");
    EXPECT_EQ(relative.resolvedInput(juce::File()), juce::File());
    // The message is compared character for character, so any change to its wording breaks this
    // check.
    EXPECT_EQ(relative.inputError, "Error: input file must have an abolute path!");
}

TEST(LaunchOptions, AnInputMustExistAndAFolderIsAPack)
{
    testing_support::TempFolder temp;
    // A minimal log (one wait and the end) under a name containing a space, so quoting is
    // exercised.
    const auto tune = testing_support::VgmWriter().wait(100).end().writeTo(temp.file("a b.vgm"));
    auto options = LaunchOptions::parse("\"" + tune.getFullPathName() + "\"");
    EXPECT_EQ(options.inputFile(juce::File()), tune);
    auto relative = LaunchOptions::parse("\"a b.vgm\"");
    EXPECT_EQ(relative.inputFile(temp.folder), tune);
    auto folder = LaunchOptions::parse(temp.folder.getFullPathName());
    // A folder is accepted as an input with no error.
    EXPECT_EQ(folder.inputFile(juce::File()), temp.folder);
    EXPECT_EQ(folder.inputError, "");
    auto missing = LaunchOptions::parse(temp.file("missing.vgm").getFullPathName());
    EXPECT_EQ(missing.inputFile(temp.folder), juce::File());
    EXPECT_EQ(missing.inputError, "Error: input file doesn't exists!");
}

TEST(LaunchOptions, ALaterLaunchNamesItsFileFromItsOwnFolder)
{
    testing_support::TempFolder temp;
    const auto tune = testing_support::VgmWriter().wait(100).end().writeTo(temp.file("a b.vgm"));
    const auto folder = temp.folder.getFullPathName();
    EXPECT_EQ(KelvaneApplication::fileOfLaunch("\"" + tune.getFullPathName() + "\"", "/elsewhere"), tune);
    EXPECT_EQ(KelvaneApplication::fileOfLaunch("--ym-level=0.5 \"a b.vgm\"", folder), tune);
    // A file that is not there is still named: opening it tells the user it cannot be opened.
    EXPECT_EQ(KelvaneApplication::fileOfLaunch("gone.vgm", folder), temp.file("gone.vgm"));
    // An empty folder string yields no file even for a relative name.
    EXPECT_EQ(KelvaneApplication::fileOfLaunch("a.vgm", ""), juce::File()); // folder unknown
    EXPECT_EQ(KelvaneApplication::fileOfLaunch("--ym-level=0.5", folder), juce::File());
}

TEST(LaunchOptions, AppliesEveryOptionToTheEngine)
{
    PlaybackEngine engine;
    LaunchOptions::parse("--ym-clock=7000000.7 --sn-clock=-5 --filter-cutoff-freq=1000 --main-level=0.5")
        .applyTo(engine);
    EXPECT_EQ(engine.getYmClock(), 7000000u);
    // The clock's fraction is dropped, and the internal rate is the clock divided by 144 in
    // integers: 7000000 / 144 = 48611.
    EXPECT_EQ(engine.getInternalRate(), 7000000u / 144);
    EXPECT_EQ(engine.getSnClock(), 0u); // a negative clock is limited to 0, not wrapped
    EXPECT_EQ(engine.getFilterCutoff(), 1000.0);
    EXPECT_EQ(engine.getMainLevel(), 0.5f);
    // Options that were not given keep their defaults (43870 and 0.3).
    EXPECT_EQ(engine.getVgmRate(), 43870.0);
    EXPECT_FLOAT_EQ(engine.getYmLevel(), 0.3f);
}

TEST(LaunchOptions, ALaterLaunchSetsOnlyTheOptionsItGives)
{
    PlaybackEngine engine;
    LaunchOptions::parse("--ym-level=0.7 --filter-cutoff-freq=2000 --vgm-rate=44100").applyTo(engine);
    // applyGivenTo overrides only the cutoff and the SN clock, so the earlier --ym-level=0.7 and
    // --vgm-rate=44100 survive.
    LaunchOptions::parse("--filter-cutoff-freq=1000 --sn-clock=-5 /music/a.vgm").applyGivenTo(engine);
    EXPECT_EQ(engine.getFilterCutoff(), 1000.0);
    EXPECT_EQ(engine.getSnClock(), 0u); // limited as at start
    EXPECT_FLOAT_EQ(engine.getYmLevel(), 0.7f);
    EXPECT_EQ(engine.getVgmRate(), 44100.0);
}

TEST(LaunchOptions, AsRecordedComesFromTheCommandLineOrTheLastRun)
{
    testing_support::TempFolder temp;
    // The old value is copied into a string because a later setenv may overwrite the buffer getenv
    // returned; it is restored at the end so other tests see the original environment.
    const auto* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", temp.file("config").getFullPathName().toRawUTF8(), 1);

    EXPECT_FALSE(KelvaneApplication::rememberedAsRecorded()) << "no settings file: off";
    KelvaneApplication::rememberZoom(2.0); // another key of the same file
    KelvaneApplication::rememberAsRecorded(true);
    EXPECT_TRUE(KelvaneApplication::rememberedAsRecorded());
    // The settings file lives at kelvane/settings under XDG_CONFIG_HOME.
    const auto text = temp.file("config/kelvane/settings").loadFileAsString();
    EXPECT_TRUE(text.contains("asRecorded = on")) << text;
    EXPECT_TRUE(text.contains("zoom = 2")) << "the other keys stay: " << text;
    KelvaneApplication::rememberAsRecorded(false);
    EXPECT_FALSE(KelvaneApplication::rememberedAsRecorded());

    // A later launch's --as-recorded turns it on; one without it leaves the running player as it is.
    PlaybackEngine engine;
    LaunchOptions::parse("").applyTo(engine);
    // The first parse applies everything from an empty line; only this second, given option turns
    // as-recorded on.
    LaunchOptions::parse("--as-recorded /music/a.vgm").applyGivenTo(engine);
    EXPECT_TRUE(engine.isAsRecorded());
    LaunchOptions::parse("/music/b.vgm").applyGivenTo(engine);
    EXPECT_TRUE(engine.isAsRecorded());

    // The checks above are EXPECTs, which do not return on failure, so this restore runs even when
    // one of them fails.
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
