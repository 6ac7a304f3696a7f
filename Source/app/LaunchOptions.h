#pragma once

#include "export/TuningOptions.h"

#include <juce_core/juce_core.h>

class PlaybackEngine;

/**
    What the program's command line asks for: the ten tuning options ("--ym-level=0.5" ...) and
    an input file as the last argument. Nothing is stored between runs; this is the only
    configuration the program reads.
*/
struct LaunchOptions
{
    /** Option key → value text as given (keys compare without case; a later one wins). */
    juce::StringPairArray values{true};
    /** The input file's path (quotes removed), or empty. */
    juce::String inputPath;
    /** Why the input file is not used, for the developer log; empty when it is fine or absent. */
    juce::String inputError;

    /** Splits the command line into tokens (double-quoted sections stay one token) and reads them. */
    static LaunchOptions parse(const juce::String& commandLine);

    /** Absolute: starts with '/' or '\', or has ':' as its second character (e.g. C:/music). */
    static bool isAbsolutePath(const juce::String& path);

    /** The option's value, converted as the program does: a leading number, else 0; the default when not given. */
    double valueOf(const TuningOptions::Option& option) const;

    /** Sets every tuning option on the engine, in the program's order, given or default. */
    void applyTo(PlaybackEngine& engine) const;

    /** The file named by the input path when it exists and is not a folder; else sets inputError. */
    juce::File inputFile();
};
