#pragma once

#include <juce_core/juce_core.h>

/** SHA-256 digests as 64 lower-case hex digits, computed with GLib's GChecksum. */
namespace Sha256
{
/** The digest of a file's bytes, read in 1 MiB pieces; empty (and `error` set) when it cannot be read. */
juce::String ofFile(const juce::File& file, juce::String& error);

juce::String ofBytes(const void* data, size_t size);
} // namespace Sha256
