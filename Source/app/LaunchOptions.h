#pragma once

#include "export/TuningOptions.h"

#include <juce_core/juce_core.h>

class PlaybackEngine;

/**
    What the program's command line asks for: the ten tuning options ("--ym-level=0.5" ...),
    "--as-recorded", and an input file as the last argument (a relative path counts from the
    launcher's working directory).
*/
struct LaunchOptions
{
    /** Option key → value text as given (keys compare without case; a later one wins). */
    juce::StringPairArray values{true};
    /** "--as-recorded": each tune's own clocks, log rate, volume and loop rule. */
    bool asRecorded = false;
    /** The input file's path (quotes removed), as given: absolute or relative. */
    juce::String inputPath;
    /** Why the input file is not used, for the developer log; empty when it is fine or absent. */
    juce::String inputError;

    /** Splits the command line into tokens (double-quoted sections stay one token) and reads them. */
    static LaunchOptions parse(const juce::String& commandLine);

    /** Absolute: starts with '/' or '\', or has ':' as its second character (e.g. C:/music). */
    static bool isAbsolutePath(const juce::String& path);

    /** The option's value, converted as the program does: a leading number, else 0; the default when not given. */
    double valueOf(const TuningOptions::Option& option) const;

    /** Sets every tuning option on the engine, in the program's order, given or default (at start). */
    void applyTo(PlaybackEngine& engine) const;

    /** Sets only the options the command line gives, converted and limited as at start (a later
        launch: the running player keeps whatever else it was set to). */
    void applyGivenTo(PlaybackEngine& engine) const;

    /** The input path, a relative one taken from `workingDirectory` (the launcher's); juce::File()
        when there is none, or when it is relative and the working directory is unknown (juce::File(),
        sets inputError). Whether the file exists is not checked. */
    juce::File resolvedInput(const juce::File& workingDirectory);

    /** The resolved input when it exists (a file, or a folder: a pack); else juce::File() and sets inputError. */
    juce::File inputFile(const juce::File& workingDirectory);
};
