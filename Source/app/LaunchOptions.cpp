/*
 * Turns a command line into option values, an "as recorded" flag and an input path, then resolves
 * that path and sets the engine's tuning. parse comes first; resolvedInput and inputFile set
 * inputError when they refuse a path. applyTo sets every option at start, while applyGivenTo sets
 * only the options a later launch gives.
 */
#include "app/LaunchOptions.h"

#include "engine/PlaybackEngine.h"

LaunchOptions LaunchOptions::parse(const juce::String& commandLine)
{
    LaunchOptions options;
    juce::StringArray tokens;
    // Quoted sections stay one token but keep their quotes, which the input-path branch strips.
    tokens.addTokens(commandLine, " ", "\"");
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];
        if (token.equalsIgnoreCase("--as-recorded"))
        {
            options.asRecorded = true;
        }
        else if (token.startsWith("--"))
        {
            // A "--key" without "=" is dropped; "--loops=3" stores key "--loops" with text "3".
            if (token.containsChar('='))
                options.values.set(token.upToFirstOccurrenceOf("=", false, false),
                                   token.fromFirstOccurrenceOf("=", false, false));
        }
        else if (!token.startsWith("-") && i == tokens.size() - 1)
        {
            // Only the last token can be the input: in "a.log --fade=2" nothing is taken as input.
            options.inputPath = token;
            if (token.startsWith("\"") && token.endsWith("\""))
                options.inputPath = token.removeCharacters("\"");
        }
    }
    return options;
}

bool LaunchOptions::isAbsolutePath(const juce::String& path)
{
    // "C:/x" counts as absolute through its second character; "a" is too short for that test.
    return path.startsWithChar('/') || path.startsWithChar('\\') || (path.length() > 1 && path[1] == ':');
}

double LaunchOptions::valueOf(const TuningOptions::Option& option) const
{
    return values.containsKey(option.key) ? values[option.key].getDoubleValue() : option.defaultValue();
}

juce::File LaunchOptions::resolvedInput(const juce::File& workingDirectory)
{
    if (inputPath.isEmpty())
        return {};
    if (isAbsolutePath(inputPath))
        return juce::File(inputPath);
    if (workingDirectory == juce::File())
    {
        inputError = "Error: input file must have an abolute path!";
        return {};
    }
    return workingDirectory.getChildFile(inputPath);
}

juce::File LaunchOptions::inputFile(const juce::File& workingDirectory)
{
    const auto file = resolvedInput(workingDirectory);
    if (file == juce::File())
        return {};
    if (!file.existsAsFile() && !file.isDirectory()) // a folder is a pack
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
    tuning.asRecorded = asRecorded;
    tuning.applyTo(engine);
}

void LaunchOptions::applyGivenTo(PlaybackEngine& engine) const
{
    for (const auto& option : TuningOptions::OPTIONS)
        if (values.containsKey(option.key))
            option.applyTo(engine, valueOf(option));
    // A later launch can turn "as recorded" on but never off.
    if (asRecorded)
        engine.setAsRecorded(true);
}
