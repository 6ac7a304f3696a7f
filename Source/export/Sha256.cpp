/*
 * Computes SHA-256 hex digests with GLib's GChecksum, over a buffer in one update or over a file
 * streamed through a 1 MiB buffer. The Checksum unique_ptr frees the GChecksum on every return
 * path, including each early error return in ofFile.
 */
#include "export/Sha256.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace
{
struct ChecksumFree
{
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using Checksum = std::unique_ptr<GChecksum, ChecksumFree>;
} // namespace

juce::String Sha256::ofBytes(const void* data, size_t size)
{
    Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(checksum.get(), static_cast<const guchar*>(data), gssize(size));
    return g_checksum_get_string(checksum.get());
}

juce::String Sha256::ofFile(const juce::File& file, juce::String& error)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
    {
        error = "cannot read " + file.getFullPathName() + " (" + stream.getStatus().getErrorMessage() + ")";
        return {};
    }
    Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
    std::vector<char> buffer(size_t(1) << 20);
    for (;;)
    {
        const int got = stream.read(buffer.data(), int(buffer.size()));
        if (got < 0)
        {
            error = "cannot read " + file.getFullPathName();
            return {};
        }
        if (got == 0)
            break;
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(buffer.data()), gssize(got));
    }
    // A read count of zero ends the loop, but a failing stream can also stop that way, so the
    // status is checked once more before the digest is returned.
    if (stream.getStatus().failed())
    {
        error = "cannot read " + file.getFullPathName() + " (" + stream.getStatus().getErrorMessage() + ")";
        return {};
    }
    return g_checksum_get_string(checksum.get());
}
