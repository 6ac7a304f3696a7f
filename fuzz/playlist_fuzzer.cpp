// Feeds arbitrary bytes to the playlist reader: decoding (UTF-8, UTF-16, Latin-1), entries, and
// resolving each entry inside an archive folder.

#include "pack/Playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte says whether the name claims UTF-8 (.m3u8); the rest is the playlist.
    const bool nameSaysUtf8 = size > 0 && (data[0] & 1) != 0;
    const auto entries = Playlist::read(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, nameSaysUtf8);
    size_t total = 0;
    for (const auto& entry : entries)
    {
        total += size_t(Playlist::resolveInsideArchive("Game/Disc 1/", entry).length());
        total += Playlist::isAbsoluteEntry(entry) ? 1 : 0;
    }
    return total == size_t(-1) ? 1 : 0;
}
