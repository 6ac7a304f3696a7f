#include "app/LaunchOptions.h"

#include "engine/PlaybackEngine.h"
#include "export/Renderer.h"

namespace
{
// The start-up values of the player, as command-line texts, in the order they are applied.
// (The main level here is the one before the volume knob reports its own start value.)
struct Default
{
    const char* key;
    const char* text;
};
// clang-format off
const Default DEFAULT_TEXTS[] = {
    { "--ym-level", "0.3" },   { "--ym-clock", "7678402" },      { "--ladder-fx-threshold", "0.0001" },
    { "--ladder-fx-offset", "0.024" }, { "--quantizer", "128" }, { "--sn-level", "1.168" },
    { "--sn-clock", "3564000" }, { "--main-level", "1.176" },    { "--vgm-rate", "43870" },
    { "--filter-cutoff-freq", "3835.2" },
};
// clang-format on

const char* defaultTextFor(const char* key)
{
    for (const auto& d : DEFAULT_TEXTS)
        if (juce::String(d.key) == key)
            return d.text;
    return "0";
}
} // namespace

LaunchOptions LaunchOptions::parse(const juce::String& commandLine)
{
    LaunchOptions options;
    juce::StringArray tokens;
    tokens.addTokens(commandLine, " ", "\"");
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];
        if (token.startsWith("--"))
        {
            if (token.containsChar('='))
                options.values.set(token.upToFirstOccurrenceOf("=", false, false),
                                   token.fromFirstOccurrenceOf("=", false, false));
        }
        else if (!token.startsWith("-") && i == tokens.size() - 1)
        {
            options.inputPath = token;
            if (token.startsWith("\"") && token.endsWith("\""))
                options.inputPath = token.removeCharacters("\"");
            if (!isAbsolutePath(options.inputPath))
                options.inputError = "Error: input file must have an abolute path!";
        }
    }
    return options;
}

bool LaunchOptions::isAbsolutePath(const juce::String& path)
{
    return path.startsWithChar('/') || path.startsWithChar('\\') || (path.length() > 1 && path[1] == ':');
}

double LaunchOptions::valueOf(const TuningOptions::Option& option) const
{
    const juce::String text = values.getValue(option.key, defaultTextFor(option.key));
    return text.getDoubleValue();
}

juce::File LaunchOptions::inputFile()
{
    if (inputPath.isEmpty() || inputError.isNotEmpty())
        return {};
    const juce::File file(inputPath);
    if (!file.existsAsFile())
    {
        inputError = "Error: input file doesn't exists!";
        return {};
    }
    return file;
}

void LaunchOptions::applyTo(PlaybackEngine& engine) const
{
    TuningOptions tuning;
    for (const auto& option : TuningOptions::OPTIONS)
        tuning.*option.field = valueOf(option);
    // A clock must fit its 32-bit field before it is truncated to whole Hz.
    for (double* clock : {&tuning.ymClock, &tuning.snClock})
        *clock = std::isfinite(*clock) ? juce::jlimit(0.0, 4294967295.0, *clock) : 0.0;
    Renderer::applyTuning(engine, tuning);
}
