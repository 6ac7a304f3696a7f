// A voice set up by register writes, read from the chip model into both patch formats.

#include "patch/PatchVoice.h"
#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"
#include "patch/DmpFormat.h"
#include "patch/RepatchFormat.h"

#include <gtest/gtest.h>

namespace
{
/** The value text of a .repatch entry. */
juce::String entry(const juce::String& text, const juce::String& property)
{
    return text.fromFirstOccurrenceOf("<Value property=\"" + property + "\"  type=\"number\">\r\n", false, false)
        .upToFirstOccurrenceOf("\r\n", false, false);
}

/**
    Channel 2 (index 1), algorithm 4, feedback 5: each operator gets its own total level, and
    operators 1-3 carry the edge cases of the mapping. Register slots +0, +4, +8, +C of a channel are
    operators 1, 3, 2, 4.
*/
void writeVoice(YM2612Chip& chip)
{
    const uint8_t ch = 1;
    writeYM2612Register(chip, 0, 0xB0 + ch, (5 << 3) | 4);        // FB 5, ALG 4
    writeYM2612Register(chip, 0, 0xB4 + ch, 0xC0 | (2 << 4) | 6); // L R, AMS 2, FMS 6
    // clang-format off
    const uint8_t slots[4] = {0x0, 0x8, 0x4, 0xC};   // operators 1, 2, 3, 4
    const uint8_t dtMul[4] = {0x70, 0x31, 0x0F, 0x12}; // op1 DT 7 MUL 0, op2 DT 3 MUL 1, op3 MUL 15, op4 DT 1 MUL 2
    const uint8_t tl[4]    = {127, 36, 0, 20};
    const uint8_t ksAr[4]  = {0x1F, 0x5A, 0x80 | 0x10, 0xC5};
    const uint8_t amD1r[4] = {0x80 | 0x03, 0x07, 0x1F, 0x00};
    const uint8_t d2r[4]   = {0x02, 0x1F, 0x00, 0x0A};
    const uint8_t slRr[4]  = {0xF3, 0x0F, 0x7A, 0x21};
    const uint8_t ssg[4]   = {0x08, 0x0F, 0x07, 0x0D};  // on/no bits, on/all bits, off with bits, on attack+hold
    // clang-format on
    for (int n = 0; n < 4; ++n)
    {
        const uint8_t base = uint8_t(slots[n] + ch);
        writeYM2612Register(chip, 0, uint8_t(0x30 + base), dtMul[n]);
        writeYM2612Register(chip, 0, uint8_t(0x40 + base), tl[n]);
        writeYM2612Register(chip, 0, uint8_t(0x50 + base), ksAr[n]);
        writeYM2612Register(chip, 0, uint8_t(0x60 + base), amD1r[n]);
        writeYM2612Register(chip, 0, uint8_t(0x70 + base), d2r[n]);
        writeYM2612Register(chip, 0, uint8_t(0x80 + base), slRr[n]);
        writeYM2612Register(chip, 0, uint8_t(0x90 + base), ssg[n]);
    }
}
} // namespace

TEST(PatchVoice, VoiceFromRegisterWritesMapsOntoBothFormats)
{
    YM2612Chip chip;
    writeVoice(chip);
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
    const uint8_t head[7] = {0x0B, 0x02, 0x01, 6, 5, 4, 2};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(dmp[i], head[i]) << i;
    // Blocks at 7, 18, 29, 40: operators 1, 3, 2, 4, so the total levels read 127, 0, 36, 20.
    const uint8_t tlInBlock[4] = {127, 0, 36, 20};
    const uint8_t dtInBlock[4] = {0, 3, 6, 4}; // DT 7 -> -3, 0 -> 0, 3 -> +3, 1 -> +1, biased by 3
    const uint8_t ssgInBlock[4] = {8, 0, 15, 13};
    for (size_t block = 0; block < 4; ++block)
    {
        EXPECT_EQ(dmp[7 + 11 * block + 1], tlInBlock[block]) << block;
        EXPECT_EQ(dmp[7 + 11 * block + 8], dtInBlock[block]) << block;
        EXPECT_EQ(dmp[7 + 11 * block + 10], ssgInBlock[block]) << block;
    }
    EXPECT_EQ(dmp[7 + 4], 15) << "SL raw";
}
