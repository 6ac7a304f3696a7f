/*
 * Renders a PatchVoice as the XML text of a .repatch file. Two tables drive it: operator entries
 * map one operator to a property value and are written once per operator, and channel entries map
 * the whole voice. toText walks them in table order between a fixed header and footer, addEntry
 * prints each value in the same Value element, and toBytes returns the text as UTF-8.
 */
#include "patch/RepatchFormat.h"

#include <cstdio>

namespace
{
using Operator = PatchVoice::Operator;

enum class Kind
{
    integer,
    real
};

// Worked values from the table below: sustainLevel 3 gives D2L 12; multiple 0 gives MUL 0.5/15 ≈
// 0.0333 and multiple 15 gives 1; totalLevel 0 gives TL 1 and 127 gives 0; detune 7 gives DT 6
// while other codes pass through; SSG-EG enabled with attack and hold gives 1 + 5 = 6, and
// disabled gives 0.
struct OperatorEntry
{
    const char* suffix; // the property is "OP" + operator number (1-4) + suffix
    Kind kind;
    // Maps one operator to the value written for it; entries for device parameters the chip lacks
    // return a constant.
    double (*value)(const Operator&);
};

struct ChannelEntry
{
    const char* property;
    Kind kind;
    double (*value)(const PatchVoice&);
};

// The device's sustain level counts up where the chip's attenuation counts down, its multiple is a
// 0-1 knob over 0-15 (with 0.5 for the chip's x0.5), its DT knob stops at 6 and its level is a gain.
// clang-format off
const OperatorEntry OPERATOR_ENTRIES[] = {
    { "MW",     Kind::real,    [](const Operator&)   { return 0.5; } },
    { "AM",     Kind::integer, [](const Operator& o) { return o.amEnabled ? 1.0 : 0.0; } },
    { "AR",     Kind::integer, [](const Operator& o) { return double(o.attackRate); } },
    { "D1R",    Kind::integer, [](const Operator& o) { return double(o.decayRate); } },
    { "D2R",    Kind::integer, [](const Operator& o) { return double(o.sustainRate); } },
    { "D2L",    Kind::integer, [](const Operator& o) { return double(15 - o.sustainLevel); } },
    { "RR",     Kind::integer, [](const Operator& o) { return double(o.releaseRate); } },
    { "RS",     Kind::integer, [](const Operator& o) { return double(o.keyScale); } },
    { "SSGEG",  Kind::integer, [](const Operator& o) { return o.ssgEnabled ? double(1 + o.ssgMode()) : 0.0; } },
    { "MUL",    Kind::real,    [](const Operator& o) { return (o.multiple == 0 ? 0.5 : double(o.multiple)) * 1000.0 / 15000.0; } },
    { "Fixed",  Kind::integer, [](const Operator&)   { return 0.0; } },
    { "DT",     Kind::integer, [](const Operator& o) { return double(o.detune == 7 ? 6 : o.detune); } },
    { "Vel",    Kind::real,    [](const Operator&)   { return 0.5; } },
    { "TL",     Kind::real,    [](const Operator& o) { return 1.0 - o.totalLevel / 127.0; } },
};

// Written once, after all four operators; its 16 entries plus 4 × 14 operator entries make the 72
// that the static_assert checks.
const ChannelEntry CHANNEL_ENTRIES[] = {
    { "Feedback",         Kind::integer, [](const PatchVoice& v) { return double(v.feedback); } },
    { "LFO_Enable",       Kind::integer, [](const PatchVoice&)   { return 1.0; } },
    { "LFO_Speed",        Kind::integer, [](const PatchVoice&)   { return 3.0; } },
    { "FMS",              Kind::integer, [](const PatchVoice& v) { return double(v.fms); } },
    { "FMSMW",            Kind::real,    [](const PatchVoice&)   { return 1.0; } },
    { "AMS",              Kind::integer, [](const PatchVoice& v) { return double(v.ams); } },
    { "Legato_Retrig",    Kind::integer, [](const PatchVoice&)   { return 0.0; } },
    { "Pitchbend_Range",  Kind::integer, [](const PatchVoice&)   { return 6.0; } },
    { "volume",           Kind::real,    [](const PatchVoice&)   { return 0.7; } },
    { "Spec_Mode",        Kind::integer, [](const PatchVoice&)   { return 2.0; } },
    { "TimerA",           Kind::real,    [](const PatchVoice&)   { return 0.2; } },
    { "Algorithm",        Kind::integer, [](const PatchVoice& v) { return double(v.algorithm); } },
    { "DAC_Prescaler",    Kind::integer, [](const PatchVoice&)   { return 0.0; } },
    { "Polyphony",        Kind::integer, [](const PatchVoice&)   { return 7.0; } },
    { "Output_Filtering", Kind::integer, [](const PatchVoice&)   { return 0.0; } },
    { "Ladder_Effect",    Kind::integer, [](const PatchVoice&)   { return 0.0; } },
};
// clang-format on

static_assert(4 * std::size(OPERATOR_ENTRIES) + std::size(CHANNEL_ENTRIES) == RepatchFormat::numValueEntries);

juce::String formatValue(Kind kind, double value)
{
    if (kind == Kind::integer)
        return juce::String(juce::roundToInt(value));
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: multiple 1 gives MUL 1/15, printed
    // as 0.0666667, and the TL of totalLevel 0 prints as 1.
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

void addEntry(juce::String& out, const juce::String& property, Kind kind, double value)
{
    // Each value becomes three CR LF lines: the opening tag naming the property, the value, then
    // the closing tag.
    out << "<Value property=\"" << property << "\"  type=\"number\">\r\n"
        << formatValue(kind, value) << "\r\n"
        << "</Value>\r\n";
}
} // namespace

juce::String RepatchFormat::toText(const PatchVoice& voice)
{
    juce::String out;
    out << "<?xml version=\"1.0\"?>\r\n"
        << "<JukeboxPatch version=\"1.0\">\r\n"
        << "<DeviceNameInEnglish>\r\n"
        << "Quillon Iconic FM Synthesizer\r\n"
        << "</DeviceNameInEnglish>\r\n"
        << "<Properties deviceProductID=\"" << targetDeviceProductId << "\" deviceVersion=\"1.0.4f4\">\r\n"
        << "<Object name=\"custom_properties\">\r\n";

    // Operator-major order: all of OP1's properties, then OP2's, up to OP4, with operators[n - 1]
    // holding operator n.
    for (int n = 1; n <= 4; ++n)
        for (const auto& entry : OPERATOR_ENTRIES)
            addEntry(out, "OP" + juce::String(n) + entry.suffix, entry.kind,
                     entry.value(voice.operators[size_t(n - 1)]));
    for (const auto& entry : CHANNEL_ENTRIES)
        addEntry(out, entry.property, entry.kind, entry.value(voice));

    out << "</Object>\r\n"
        << "</Properties>\r\n"
        << "</JukeboxPatch>\r\n";
    return out;
}

juce::MemoryBlock RepatchFormat::toBytes(const PatchVoice& voice)
{
    const auto text = toText(voice);
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating null, and the minus one keeps it out of the file.
    return juce::MemoryBlock(utf8.getAddress(), utf8.sizeInBytes() - 1);
}
