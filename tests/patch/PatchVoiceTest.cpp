// A voice set up by register writes, read from the chip model into both patch formats.

#include "patch/PatchVoice.h"
#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"
#include "patch/DmpFormat.h"
#include "patch/RepatchFormat.h"
#include "patch/TestVoice.h"

#include <gtest/gtest.h>

namespace
{
/** The value text of a .repatch entry. */
juce::String entry(const juce::String& text, const juce::String& property)
{
    // Finds the opening tag with its exact spacing and CR LF, then takes the next line; a missing
    // property yields an empty string, so its check fails.
    return text.fromFirstOccurrenceOf("<Value property=\"" + property + "\"  type=\"number\">\r\n", false, false)
        .upToFirstOccurrenceOf("\r\n", false, false);
}

} // namespace

using testing_support::writeVoice;

TEST(PatchVoice, VoiceFromRegisterWritesMapsOntoBothFormats)
{
    YM2612Chip chip;
    writeVoice(chip);
    // Channel index 1 is the one writeVoice sets up.
    const auto voice = PatchVoice::fromChannel(*chip.getChannel(1));
    const auto text = RepatchFormat::toText(voice);

    // clang-format off
    const std::pair<const char*, const char*> expected[] = {
        { "OP1MUL", "0.0333333" }, { "OP2MUL", "0.0666667" }, { "OP3MUL", "1" },
        { "OP1DT",  "6" },         { "OP2DT",  "3" },
        { "OP1TL",  "0" },         { "OP2TL",  "0.716535" },  { "OP3TL",  "1" },
        { "OP1D2L", "0" },         { "OP3D2L", "8" },
        { "OP1SSGEG", "1" },       { "OP2SSGEG", "8" },       { "OP3SSGEG", "0" },  { "OP4SSGEG", "6" },
        { "OP1AM",  "1" },         { "OP2AM",  "0" },
        { "OP1AR",  "31" },        { "OP2RS",  "1" },         { "OP4RS",  "3" },
        { "OP2D2R", "31" },        { "OP4RR",  "1" },
        { "Feedback", "5" },       { "Algorithm", "4" },      { "AMS", "2" },       { "FMS", "6" },
    };
    // clang-format on
    for (const auto& [property, value] : expected)
        EXPECT_EQ(entry(text, property), value) << property;

    const auto dmp = DmpFormat::toBytes(voice);
    // Bytes 3 to 6 are FMS 6, feedback 5, algorithm 4 and AMS 2, from the B0 and B4 writes.
    const uint8_t head[7] = {0x0B, 0x02, 0x01, 6, 5, 4, 2};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(dmp[i], head[i]) << i;
    // Blocks at 7, 18, 29, 40: operators 1, 3, 2, 4, so the total levels read 127, 0, 36, 20.
    const uint8_t tlInBlock[4] = {127, 0, 36, 20};
    const uint8_t dtInBlock[4] = {0, 3, 6, 4}; // DT 7 -> -3, 0 -> 0, 3 -> +3, 1 -> +1, biased by 3
    // When SSG is on, the byte is the raw register value, and when it is off the byte is 0:
    // operator 1 gives 8, operator 3 gives 0 despite its bits, operator 2 gives 15 and operator 4
    // gives 13.
    const uint8_t ssgInBlock[4] = {8, 0, 15, 13};
    for (size_t block = 0; block < 4; ++block)
    {
        EXPECT_EQ(dmp[7 + 11 * block + 1], tlInBlock[block]) << block;
        EXPECT_EQ(dmp[7 + 11 * block + 8], dtInBlock[block]) << block;
        EXPECT_EQ(dmp[7 + 11 * block + 10], ssgInBlock[block]) << block;
    }
    // Operator 1 writes SL 15 in 0xF3; the dmp keeps 15 where the repatch OP1D2L reads 0.
    EXPECT_EQ(dmp[7 + 4], 15) << "SL raw";
}
