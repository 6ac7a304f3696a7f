// The demo tune that the player opens when it starts without a file: the committed log must load,
// loop, carry its tags and play both chips and the DAC on every pass through the loop.

#include "engine/VgmPlayer.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace
{
// The path comes from KELVANE_SOURCE_DIR, set at build time, so the tests read the demo log as it
// lies in Source/GUI.
juce::File demoTune()
{
    return juce::File(KELVANE_SOURCE_DIR).getChildFile("Source/GUI/demo.vgz");
}

// Assembles a little-endian 32-bit word from four bytes at the offset, the order in which VGM
// header fields are stored. For example, the bytes 56 67 6D 20 give 0x206D6756. The caller must
// make sure offset + 4 lies inside the block.
uint32_t headerWord(const juce::MemoryBlock& log, size_t offset)
{
    const auto* b = static_cast<const uint8_t*>(log.getData()) + offset;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
} // namespace

TEST(DemoTune, HeaderNamesTheMegaDriveChips)
{
    juce::FileInputStream file(demoTune());
    ASSERT_TRUE(file.openedOk());
    // The demo is a .vgz, so the header is read from the decompressed bytes. Passing false leaves
    // the file stream owned by this frame.
    juce::GZIPDecompressorInputStream gzip(&file, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryBlock log;
    gzip.readIntoMemoryBlock(log);
    // 0x40 bytes cover every field read below; the furthest, the YM2612 clock at 0x2C, ends at
    // 0x30.
    ASSERT_GE(log.getSize(), size_t(0x40));

    EXPECT_EQ(headerWord(log, 0x00), 0x206D6756u); // "Vgm "
    // The version field is BCD, so 0x150 means format 1.50.
    EXPECT_GE(headerWord(log, 0x08), 0x150u);
    EXPECT_EQ(headerWord(log, 0x0C), 3579545u);    // SN76489 clock
    EXPECT_EQ(headerWord(log, 0x2C), 7670453u);    // YM2612 clock
    EXPECT_EQ(headerWord(log, 0x28), 0x00100009u); // SN76489 feedback 0x0009, 16-bit shift register
}

TEST(DemoTune, LoadsWithLoopLengthAndTags)
{
    auto result = VgmFile::load(demoTune());
    ASSERT_TRUE(result.ok()) << result.reason();
    const VgmInfo& info = result.file->getInfo();

    // Lengths are in samples at 44100 Hz: 50 s is 2205000 samples, and the loop must last at least
    // 40 s.
    EXPECT_TRUE(info.hasLoop);
    EXPECT_GE(info.totalSamples, 50u * 44100u);
    EXPECT_LE(info.totalSamples, 70u * 44100u);
    EXPECT_GE(info.loopSamples, 40u * 44100u);
    EXPECT_LT(info.loopSamples, info.totalSamples); // an intro before the loop
    EXPECT_EQ(info.game, "Kelvane");
    EXPECT_EQ(info.system, "Sega Mega Drive / Genesis");
    EXPECT_EQ(info.date, "2026");
    EXPECT_FALSE(info.title.isEmpty());
    EXPECT_FALSE(info.author.isEmpty());
}

TEST(DemoTune, LoopPlaysBothChipsAndTheDac)
{
    auto result = VgmFile::load(demoTune());
    ASSERT_TRUE(result.ok()) << result.reason();
    const uint32_t loopSamples = result.file->getInfo().loopSamples;
    VgmPlayer player(std::move(result.file));

    // A loop index above 0 means some events come before the loop, and the DAC check below walks
    // those events.
    ASSERT_GT(player.loopEventIndex, 0u);
    // The player's loop span in seconds must match the header's loop samples divided by 44100. For
    // example, 1984500 samples give 45.0 s.
    EXPECT_NEAR(player.totalLength - player.loopTime, loopSamples / 44100.0, 1e-6);

    const std::vector<VgmEvent> events = player.listEvents();
    bool dacEnabled = false;
    // Only events before the loop are scanned, and each write to 0x2B overwrites the flag. The
    // result is therefore the DAC state at the moment the loop starts (bit 7 set means on).
    for (uint32_t i = 0; i < player.loopEventIndex; ++i)
        if (events[i].type == 0x52 && events[i].address == 0x2B)
            dacEnabled = (events[i].value & 0x80) != 0;
    EXPECT_TRUE(dacEnabled) << "the DAC is switched on before the loop";

    int fmKeyOnsPort0 = 0, fmWritesPort1 = 0, psgWrites = 0, dacBytes = 0, dacNonSilent = 0;
    // One pass through the loop, from the loop's first event to the last event.
    for (uint32_t i = player.loopEventIndex; i < player.eventCount; ++i)
    {
        const VgmEvent& e = events[i];
        // Writes to 0x28 with any of the four operator bits set are key-ons. A value with 0 in the
        // upper nibble is a key-off and is not counted.
        fmKeyOnsPort0 += (e.type == 0x52 && e.address == 0x28 && (e.value & 0xF0) != 0) ? 1 : 0;
        fmWritesPort1 += e.type == 0x53 ? 1 : 0;
        psgWrites += e.type == 0x50 ? 1 : 0;
        // Commands 0x80 to 0x8F each carry one DAC byte. A value of 0x80 counts as silence,
        // anything else as sound.
        if ((e.type & 0xF0) == 0x80)
        {
            ++dacBytes;
            dacNonSilent += e.value != 0x80 ? 1 : 0;
        }
    }
    EXPECT_GT(fmKeyOnsPort0, 100);
    EXPECT_GT(fmWritesPort1, 100);
    EXPECT_GT(psgWrites, 100);
    EXPECT_GT(dacBytes, 10000);
    EXPECT_GT(dacNonSilent, dacBytes / 2) << "the drums are sound, not silence";
}
