// Feeds arbitrary bytes to the VGM/VGZ loader and walks what it produced.

#include "engine/VgmFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VgmFile file(juce::File("/fuzz/input.vgm"), data, size);
    unsigned sum = 0;
    for (auto b : file.getCommands())
        sum += b;
    for (auto& block : file.getType0Blocks())
        sum += block->size();
    file.setType0Position(sum);
    sum += file.readType0Byte();
    sum += static_cast<unsigned>(file.getInfo().title.length() + file.getInfo().notes.length());
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
