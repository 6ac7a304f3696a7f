#pragma once

// kelvane-render run as a child process, as the tool's end-to-end tests use it.

#include "support/VgmWriter.h"

namespace render_tool
{
struct Run
{
    int exitCode = -1;
    juce::String out; // standard output, and standard error when it is not kept apart
    juce::String err; // standard error when kept apart
};

enum class Errors
{
    apart,   // standard error in Run::err
    intoOut, // standard error mixed into Run::out, in the order written
};

/** Runs the tool with `arguments` (each one word, never split by a shell) and waits up to 120 s for
    it; `shellPrefix` runs first in the tool's shell (a trap, a ulimit). */
inline Run run(const juce::StringArray& arguments, Errors errors = Errors::apart, const juce::String& shellPrefix = {})
{
    const testing_support::TempFolder temp;
    const auto errFile = temp.file("stderr.txt");
    // $0 is the tool, $1 the file for its standard error, the rest its arguments.
    const juce::String redirect = errors == Errors::apart ? "2>\"$err\"" : "2>&1";
    juce::StringArray command{"/bin/sh", "-c", shellPrefix + "err=$1; shift; exec \"$0\" \"$@\" " + redirect,
                              KELVANE_RENDER_PATH, errFile.getFullPathName()};
    command.addArray(arguments);
    Run result;
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut))
        return result;
    result.out = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    result.exitCode = int(process.getExitCode());
    if (errors == Errors::apart)
        result.err = errFile.loadFileAsString();
    return result;
}
} // namespace render_tool
