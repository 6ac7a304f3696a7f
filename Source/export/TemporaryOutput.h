#pragma once

#include <juce_core/juce_core.h>

/**
    Names of the files an export writes before they are complete: hidden, beside their target, and
    recognisable as ours with the writer in the name,
    ".<target name>.kelvane-<host>-<pid>-<random>.part". A process killed mid-export (SIGKILL, power
    loss) cannot remove them; the next export into the same folder does, for writers on this host
    that are gone. Nothing else in the folder is touched.
*/
namespace TemporaryOutput
{
/** Creates an empty, new file for `target` (never an existing file or a link: O_EXCL|O_NOFOLLOW,
    0644 before the umask); an invalid File when it cannot be created. */
juce::File create(const juce::File& target);

/** A name of the pattern for `target` that no file has yet (not created). */
juce::File makeName(const juce::File& target);

/** True when `file` is named like ours, and then the host and process that wrote it. */
bool parse(const juce::File& file, juce::String& host, int& pid);

/** Deletes the files of the pattern in `folder` that this user owns and whose writer, on this
    host, is no longer running. Returns how many went. */
int removeStale(const juce::File& folder);
} // namespace TemporaryOutput
