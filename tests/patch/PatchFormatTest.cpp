// The two patch file formats as functions of a voice snapshot.

#include "patch/DmpFormat.h"
#include "patch/RepatchFormat.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** property -> value text of every Value entry, in file order (checked for the CR LF line ends). */
std::vector<std::pair<juce::String, juce::String>> repatchEntries(const juce::String& text)
{
    // Every line, the last one included, must end with CR LF.
    EXPECT_TRUE(text.endsWith("\r\n"));
    // After all CR LF pairs are removed, any CR or LF still left would be a bare line end.
    EXPECT_FALSE(text.replace("\r\n", "").containsAnyOf("\r\n")) << "every line ends with CR LF";
    juce::StringArray lines;
    // Splitting on LF alone leaves a CR at the end of each token, hence the trimEnd on each line
    // below.
    lines.addTokens(text.trimEnd(), "\n", "");
    std::vector<std::pair<juce::String, juce::String>> entries;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trimEnd();
        if (!line.startsWith("<Value property=\""))
            continue;
        // The opening tag has exactly two spaces before type, which entry() in the voice test also
        // relies on.
        EXPECT_TRUE(line.endsWith("\"  type=\"number\">")) << line;
        // An entry spans three lines: opening tag, value, closing tag; in JUCE an index past the
        // end gives an empty string, so a cut-off file fails here instead of crashing.
        EXPECT_EQ(lines[i + 2].trimEnd(), "</Value>");
        entries.emplace_back(
            line.fromFirstOccurrenceOf("property=\"", false, false).upToFirstOccurrenceOf("\"", false, false),
            lines[i + 1].trimEnd());
    }
    return entries;
}

// Returns the first entry of that name; a missing one is reported as a failure and gives an empty
// string.
juce::String repatchValue(const PatchVoice& voice, const juce::String& property)
{
    for (const auto& [name, value] : repatchEntries(RepatchFormat::toText(voice)))
        if (name == property)
            return value;
    ADD_FAILURE() << "no entry " << property;
    return {};
}
} // namespace

TEST(RepatchFormat, FileHasTheTemplateLinesAndSeventyTwoEntriesInOrder)
{
    const auto text = RepatchFormat::toText(PatchVoice{});
    juce::StringArray lines;
    // Splitting on both CR and LF leaves empty tokens between them, which are then removed.
    lines.addTokens(text, "\r\n", "");
    lines.removeEmptyStrings();
    const juce::StringArray head{"<?xml version=\"1.0\"?>",
                                 "<JukeboxPatch version=\"1.0\">",
                                 "<DeviceNameInEnglish>",
                                 "Quillon Iconic FM Synthesizer",
                                 "</DeviceNameInEnglish>",
                                 juce::String("<Properties deviceProductID=\"") + RepatchFormat::targetDeviceProductId +
                                     "\" deviceVersion=\"1.0.4f4\">",
                                 "<Object name=\"custom_properties\">"};
    for (int i = 0; i < head.size(); ++i)
        EXPECT_EQ(lines[i], head[i]);
    // Seven head lines, three lines for each of the 72 entries, and three closing tags: 7 + 216 +
    // 3 = 226 lines.
    EXPECT_EQ(lines.size(), head.size() + 3 * 72 + 3);
    EXPECT_EQ(lines[lines.size() - 3], "</Object>");
    EXPECT_EQ(lines[lines.size() - 2], "</Properties>");
    EXPECT_EQ(lines[lines.size() - 1], "</JukeboxPatch>");

    const auto entries = repatchEntries(text);
    ASSERT_EQ(entries.size(), 72u);
    EXPECT_EQ(entries[0].first, "OP1MW");
    EXPECT_EQ(entries[13].first, "OP1TL");
    // Each operator has 14 entries, so operator 3 starts at 28 and its SSG entry sits at offset 8,
    // index 36; the four operators fill 0 to 55 and Feedback follows at 56.
    EXPECT_EQ(entries[14 * 2 + 8].first, "OP3SSGEG");
    EXPECT_EQ(entries[56].first, "Feedback");
    EXPECT_EQ(entries[64].first, "volume");
    EXPECT_EQ(entries[71].first, "Ladder_Effect");
    // The fixed device settings.
    const std::map<juce::String, juce::String> fixed{{"OP2MW", "0.5"},         {"OP4Vel", "0.5"},  {"OP1Fixed", "0"},
                                                     {"LFO_Enable", "1"},      {"LFO_Speed", "3"}, {"FMSMW", "1"},
                                                     {"Pitchbend_Range", "6"}, {"volume", "0.7"},  {"Spec_Mode", "2"},
                                                     {"TimerA", "0.2"},        {"Polyphony", "7"}};
    // Only the named fixed settings are checked; the other entries may hold any value for a
    // default voice.
    for (const auto& [name, value] : entries)
    {
        if (auto it = fixed.find(name); it != fixed.end())
        {
            EXPECT_EQ(value, it->second) << name;
        }
    }
}

// One parameterised case: a setter applied to operator 2, and the text expected for one property.
struct RepatchCase
{
    // Also used as the test name by the generator below, so it must be a valid gtest name.
    const char* name;
    void (*set)(PatchVoice::Operator&);
    const char* property; // of operator 2, where the case sets its field
    const char* expected;
};

// clang-format off
const RepatchCase REPATCH_CASES[] = {
    { "multiple0",      [](auto& o) { o.multiple = 0; },      "OP2MUL",   "0.0333333" },
    { "multiple1",      [](auto& o) { o.multiple = 1; },      "OP2MUL",   "0.0666667" },
    { "multiple15",     [](auto& o) { o.multiple = 15; },     "OP2MUL",   "1" },
    { "detune7",        [](auto& o) { o.detune = 7; },        "OP2DT",    "6" },
    { "detune3",        [](auto& o) { o.detune = 3; },        "OP2DT",    "3" },
    { "totalLevel0",    [](auto& o) { o.totalLevel = 0; },    "OP2TL",    "1" },
    { "totalLevel36",   [](auto& o) { o.totalLevel = 36; },   "OP2TL",    "0.716535" },
    { "totalLevel127",  [](auto& o) { o.totalLevel = 127; },  "OP2TL",    "0" },
    { "sustainLevel15", [](auto& o) { o.sustainLevel = 15; }, "OP2D2L",   "0" },
    { "sustainLevel0",  [](auto& o) { o.sustainLevel = 0; },  "OP2D2L",   "15" },
    { "ssgOffBitsSet",  [](auto& o) { o.ssgAttack = o.ssgAlternate = o.ssgHold = true; }, "OP2SSGEG", "0" },
    { "ssgOnBitsClear", [](auto& o) { o.ssgEnabled = true; }, "OP2SSGEG", "1" },
    { "ssgOnBitsSet",   [](auto& o) { o.ssgEnabled = o.ssgAttack = o.ssgAlternate = o.ssgHold = true; }, "OP2SSGEG", "8" },
    { "ssgOnAttack",    [](auto& o) { o.ssgEnabled = o.ssgAttack = true; }, "OP2SSGEG", "5" },
    { "amOn",           [](auto& o) { o.amEnabled = true; },  "OP2AM",    "1" },
    { "attack31",       [](auto& o) { o.attackRate = 31; },   "OP2AR",    "31" },
};
// clang-format on

class RepatchValue : public testing::TestWithParam<RepatchCase>
{
};

TEST_P(RepatchValue, MapsTheOperatorFieldOntoTheDeviceScale)
{
    PatchVoice voice;
    // operators[1] is operator 2, which matches the OP2 prefix of every case's property.
    GetParam().set(voice.operators[1]);
    // The total level cases fit (127 − level) / 127: 36 gives 91/127 = 0.716535 and 127 gives 0;
    // sustain level comes out as 15 − level, and SSG is 0 whenever it is off, whatever its bits.
    EXPECT_EQ(repatchValue(voice, GetParam().property), GetParam().expected);
}

// Names each instance after its case, so a failure reads as Cases/RepatchValue.totalLevel36 and
// the like.
INSTANTIATE_TEST_SUITE_P(Cases, RepatchValue, testing::ValuesIn(REPATCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RepatchFormat, ChannelFieldsAndBytesAreUtf8WithoutMark)
{
    PatchVoice voice;
    voice.feedback = 5;
    voice.algorithm = 4;
    voice.fms = 7;
    voice.ams = 3;
    EXPECT_EQ(repatchValue(voice, "Feedback"), "5");
    EXPECT_EQ(repatchValue(voice, "Algorithm"), "4");
    EXPECT_EQ(repatchValue(voice, "FMS"), "7");
    EXPECT_EQ(repatchValue(voice, "AMS"), "3");

    const auto bytes = RepatchFormat::toBytes(voice);
    ASSERT_GT(bytes.getSize(), 5u);
    // The first byte is the '<' of the XML declaration, so no byte order mark comes before it.
    EXPECT_EQ(static_cast<const char*>(bytes.getData())[0], '<');
    // The bytes decode to exactly the text, with no characters added or changed.
    EXPECT_EQ(bytes.toString(), RepatchFormat::toText(voice));
}

TEST(DmpFormat, HeaderChannelBytesAndOperatorBlocksInRegisterSlotOrder)
{
    PatchVoice voice;
    voice.fms = 6;
    voice.feedback = 7;
    voice.algorithm = 4;
    voice.ams = 2;
    for (int n = 0; n < 4; ++n)
    {
        auto& op = voice.operators[size_t(n)];
        // Every field differs from one operator to the next, so a block in the wrong place shows
        // at once.
        op.totalLevel = 10 * (n + 1); // operators 1-4: 10, 20, 30, 40
        op.multiple = n + 1;
        op.attackRate = 31 - n;
        op.decayRate = 20 + n;
        op.sustainLevel = 15 - n;
        op.releaseRate = 8 + n;
        op.amEnabled = n == 2;
        op.keyScale = n;
        op.sustainRate = 3 * n;
    }
    // Only operator 4 has SSG on, with alternate set.
    voice.operators[3].ssgEnabled = true;
    voice.operators[3].ssgAlternate = true;

    const auto bytes = DmpFormat::toBytes(voice);
    // Seven header bytes, then four blocks of eleven: 7 + 4 × 11 = 51.
    ASSERT_EQ(bytes.size(), 51u);
    // Bytes 3 to 6 are FMS, feedback, algorithm and AMS, in that order, from the values set above.
    const uint8_t head[7] = {0x0B, 0x02, 0x01, 6, 7, 4, 2};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(bytes[i], head[i]) << "offset " << i;

    // Blocks at 7, 18, 29, 40 hold operators 1, 3, 2, 4.
    const int operatorInBlock[4] = {1, 3, 2, 4};
    for (size_t block = 0; block < 4; ++block)
    {
        // Block 1 holds operator 3 (n = 2), so its TL is 30 and its AM byte is 1.
        const int n = operatorInBlock[block] - 1;
        const auto* b = bytes.data() + 7 + 11 * block;
        SCOPED_TRACE("block " + std::to_string(block));
        EXPECT_EQ(b[0], n + 1);        // MUL
        EXPECT_EQ(b[1], 10 * (n + 1)); // TL
        EXPECT_EQ(b[2], 31 - n);       // AR
        EXPECT_EQ(b[3], 20 + n);       // D1R
        // SL is stored as set, unlike the repatch D2L entry, which reads 15 − SL.
        EXPECT_EQ(b[4], 15 - n);       // SL, raw
        EXPECT_EQ(b[5], 8 + n);        // RR
        EXPECT_EQ(b[6], n == 2 ? 1 : 0);
        EXPECT_EQ(b[7], n);     // RS
        EXPECT_EQ(b[8], 3);     // DT 0 -> 3
        EXPECT_EQ(b[9], 3 * n); // D2R
        // When SSG is on, the byte is 8 plus the mode bits; alternate adds 2, so operator 4 reads
        // 10 and every other operator reads 0.
        EXPECT_EQ(b[10], n == 3 ? 8 + 2 : 0);
    }
}

TEST(DmpFormat, DetuneRoundTripsThroughTheBiasedByteForAllEightCodes)
{
    for (int code = 0; code < 8; ++code)
    {
        PatchVoice voice;
        for (auto& op : voice.operators)
            op.detune = code;
        const auto bytes = DmpFormat::toBytes(voice);
        // A reader takes the byte as 3 + the signed detune: codes 0-3 add 0-3, codes 4-7 subtract 0-3.
        const int signedDetune = code < 4 ? code : -(code - 4);
        for (size_t block = 0; block < 4; ++block)
            EXPECT_EQ(int(bytes[7 + 11 * block + 8]) - 3, signedDetune) << "code " << code;
    }
}
