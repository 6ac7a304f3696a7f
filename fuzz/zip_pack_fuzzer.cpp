// Feeds arbitrary bytes to the zip pack reader as a .zip held in memory, then loads its first
// tracks the way the player and the renderer do (inflating each entry in memory).

#include "pack/Pack.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto read = Pack::readZipFromMemory(juce::File("/fuzz/Pack.zip"), data, size);
    if (!read.ok())
        return 0;
    unsigned sum = 0;
    const int tracks = juce::jmin(read.pack->size(), 4);
    for (int index = 0; index < tracks; ++index)
    {
        sum += unsigned(read.pack->getTrack(index).getTitle().length());
        const auto loaded = read.pack->loadTrack(index);
        if (loaded.ok())
            sum += unsigned(loaded.file->getCommands().size());
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
