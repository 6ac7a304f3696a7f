#include "app/LaunchOptions.h"
#include "app/KelvaneApplication.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

namespace
{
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

TEST(LaunchOptions, TakesOnlyTheLastTokenAsAnAbsoluteInputPath)
{
    struct Case
    {
        const char* commandLine;
        const char* path;
        bool absolute;
    };
    // clang-format off
    for (const Case c : {
             Case{ "--ym-level=1 /music/a.vgm",               "/music/a.vgm",           true },
             Case{ "\"/music/my tune.vgz\"",                  "/music/my tune.vgz",     true },
             Case{ "\"/music/my tune.vgz\" --ym-level=1",     "",                       true },
             Case{ "C:/music/a.vgm",                          "C:/music/a.vgm",         true },
             Case{ "\\\\server\\share\\a.vgz",                "\\\\server\\share\\a.vgz", true },
             Case{ "music/a.vgm",                             "music/a.vgm",            false },
             Case{ "/music/a.vgm ",                           "",                       false }, // the last token is empty
             Case{ "",                                        "",                       true },
         })
    // clang-format on
    {
        const auto options = LaunchOptions::parse(c.commandLine);
        EXPECT_EQ(options.inputPath, c.path) << c.commandLine;
        EXPECT_EQ(options.inputError.isEmpty(), c.absolute) << c.commandLine;
    }
    auto relative = LaunchOptions::parse("music/a.vgm");
    EXPECT_EQ(relative.inputError, "Error: input file must have an abolute path!");
    EXPECT_EQ(relative.inputFile(), juce::File());
}

TEST(LaunchOptions, AnInputFileMustExistAndNotBeAFolder)
{
    testing_support::TempFolder temp;
    const auto tune = testing_support::VgmWriter().wait(100).end().writeTo(temp.file("a b.vgm"));
    auto options = LaunchOptions::parse("\"" + tune.getFullPathName() + "\"");
    EXPECT_EQ(options.inputFile(), tune);
    for (const auto& path : {temp.folder.getFullPathName(), temp.file("missing.vgm").getFullPathName()})
    {
        auto missing = LaunchOptions::parse(path);
        EXPECT_EQ(missing.inputFile(), juce::File());
        EXPECT_EQ(missing.inputError, "Error: input file doesn't exists!");
    }

    EXPECT_EQ(KelvaneApplication::fileOfSecondLaunch("\"" + tune.getFullPathName() + "\""), tune.getFullPathName());
    EXPECT_EQ(KelvaneApplication::fileOfSecondLaunch("a b.vgm"), "");
    EXPECT_EQ(KelvaneApplication::fileOfSecondLaunch(temp.folder.getFullPathName()), "");
}

TEST(LaunchOptions, AppliesEveryOptionToTheEngine)
{
    PlaybackEngine engine;
    LaunchOptions::parse("--ym-clock=7000000.7 --sn-clock=-5 --filter-cutoff-freq=1000 --main-level=0.5")
        .applyTo(engine);
    EXPECT_EQ(engine.getYmClock(), 7000000u);
    EXPECT_EQ(engine.getInternalRate(), 7000000u / 144);
    EXPECT_EQ(engine.getSnClock(), 0u); // a negative clock is limited to 0, not wrapped
    EXPECT_EQ(engine.getFilterCutoff(), 1000.0);
    EXPECT_EQ(engine.getMainLevel(), 0.5f);
    EXPECT_EQ(engine.getVgmRate(), 43870.0);
    EXPECT_FLOAT_EQ(engine.getYmLevel(), 0.3f);
}
