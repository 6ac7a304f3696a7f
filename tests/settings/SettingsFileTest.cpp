// The settings file: where it lives, round trip, damaged files, values out of range.

#include "settings/SettingsFile.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

using testing_support::TempFolder;
namespace Keys = PlayerSettingsKeys;

TEST(SettingsFile, LivesUnderXdgConfigHomeElseDotConfig)
{
    // The variable is process-wide, so its value is saved here and restored for whatever runs
    // after.
    const auto* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/config-home", 1);
    EXPECT_EQ(SettingsFile::defaultLocation(), juce::File("/tmp/config-home/kelvane/settings"));
    ::setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    EXPECT_EQ(SettingsFile::defaultLocation(), home.getChildFile(".config/kelvane/settings"));
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFile, RoundTripKeepsEveryKeyAndWritesAtomically)
{
    TempFolder tmp;
    const auto location = tmp.file("config/kelvane/settings");
    // The config/kelvane folders don't exist yet, so save must create them.
    SettingsFile written(location);
    written.setNumber(Keys::loops, 3);
    written.setNumber(Keys::fade, 4.5);
    written.setText(Keys::playMode, "repeat");
    written.setText(Keys::lastPack, juce::CharPointer_UTF8("/music/Sonic \xc3\xa9=1\n2"));
    // A key this code has no constant for is still kept through save and load.
    written.setText("zoom", "1.5"); // a key of another part of the program
    // save returns an empty note on success.
    ASSERT_EQ(written.save(), "");
    // Only the settings file is left in its folder, with no temporary file from the atomic write.
    EXPECT_EQ(location.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);

    SettingsFile read(location);
    ASSERT_EQ(read.load(), "");
    // getNumber takes a default and a range; 3 lies within 1 to 100, so it is returned.
    EXPECT_EQ(read.getNumber(Keys::loops, 2, 1, 100), 3.0);
    EXPECT_EQ(read.getNumber(Keys::fade, 8, 0, 60), 4.5);
    // getChoice gives the index of the stored text among the choices, so "repeat" is 2.
    EXPECT_EQ(read.getChoice(Keys::playMode, {"loop", "pack", "repeat"}, 0), 2);
    // The newline comes back as a space and the equals sign stays, so a value can't spill onto a
    // second line.
    EXPECT_EQ(read.getText(Keys::lastPack), juce::String(juce::CharPointer_UTF8("/music/Sonic \xc3\xa9=1 2")));
    EXPECT_EQ(read.getText("zoom"), "1.5");
    EXPECT_EQ(read.getValues(), written.getValues());
}

TEST(SettingsFile, DamagedFilesAreIgnoredWithANoteAndBadValuesFallBack)
{
    TempFolder tmp;
    const auto location = tmp.file("settings");
    // clang-format off
    const struct { std::string bytes; const char* why; } damaged[] = {
        {"loops = 3\nthis line has no equals sign\n", "line 2"},
        {std::string("loops = 3\0", 10),             "not text"},
        {"loops = \xff\xfe\n",                       "not UTF-8"},
        // Overlong, surrogate and past-U+10FFFF forms the framework's own check lets through (an
        // overlong tab read past the end of a string; found by fuzz_settings).
        {"lo\xc0\x89ps = 3\n",                       "not UTF-8"},
        {"loops = \xe0\x80\xaf\n",                   "not UTF-8"},
        {"loops = \xed\xa0\x80\n",                   "not UTF-8"},
        {"loops = \xf4\x90\x80\x80\n",               "not UTF-8"},
        {"loops = \xe2\x82\n",                       "not UTF-8"},
        {"= 3\n",                                    "line 1"},
        {std::string(SettingsFile::maxBytes + 1, '#'), "larger than 64 KiB"},
    };
    // clang-format on
    for (const auto& c : damaged)
    {
        location.replaceWithData(c.bytes.data(), c.bytes.size());
        SettingsFile settings(location);
        // load returns a note that names what made the file unusable.
        const auto note = settings.load();
        EXPECT_TRUE(note.contains(c.why)) << note;
        // A single bad line discards the whole file, not just that line.
        EXPECT_TRUE(settings.getValues().empty());
        // With nothing loaded, the getter falls back to its default.
        EXPECT_EQ(settings.getNumber(Keys::loops, 2, 1, 100), 2.0);
    }

    // These are accepted: a comment line, CR LF line ends, and no spaces around the equals sign.
    location.replaceWithText("# comment\r\nloops = 1e9\r\nfade = eight\r\nvolume=0.25\r\nplayMode = shuffle\r\n");
    SettingsFile settings(location);
    EXPECT_EQ(settings.load(), "");
    // 1e9 lies outside 1 to 100, so the default 2 is returned.
    EXPECT_EQ(settings.getNumber(Keys::loops, 2, 1, 100), 2.0);
    // "eight" is not a number, so the default 8 is returned.
    EXPECT_EQ(settings.getNumber(Keys::fade, 8, 0, 60), 8.0);
    EXPECT_EQ(settings.getNumber(Keys::volume, 1, 0, 1), 0.25);
    // "shuffle" is not among the choices, so the given default index 1 comes back.
    EXPECT_EQ(settings.getChoice(Keys::playMode, {"loop", "pack", "repeat"}, 1), 1);

    // A missing file is not an error, and load gives no note.
    EXPECT_EQ(SettingsFile(tmp.file("missing")).load(), "");
}
