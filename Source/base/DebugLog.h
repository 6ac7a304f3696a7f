#pragma once

#include <juce_core/juce_core.h>

/**
    Developer diagnostics of the core (one line each, no effect on behaviour). They go to the
    platform's debug output unless a program installs its own sink: the command-line tool drops
    them, so that its standard error keeps only its own messages and real failures (sanitizer
    reports, fatal errors).
*/
using DebugSink = void (*)(const juce::String& line);

/** Sends one line to the current sink. */
void debugLog(const juce::String& line);

/** Replaces the sink for the whole process; nullptr drops every line. Returns the previous sink. */
DebugSink setDebugSink(DebugSink sink) noexcept;

/** The default sink: juce::Logger::outputDebugString. */
void platformDebugSink(const juce::String& line);

/** debugLog in debug builds only; in other builds the line is not even built. */
#if JUCE_DEBUG
#define KELVANE_DEBUG_LOG(text)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        juce::String debugLine;                                                                                        \
        debugLine << text;                                                                                             \
        debugLog(debugLine);                                                                                           \
    } while (false)
#else
#define KELVANE_DEBUG_LOG(text)                                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
    } while (false)
#endif
