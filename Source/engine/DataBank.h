#pragma once

#include <cstdint>
#include <vector>

/** The bytes of one or more VGM data blocks, with a read cursor for the DAC commands. */
struct DataBank
{
    std::vector<uint8_t> data;
    uint32_t readPosition = 0;

    /** The byte at the cursor, advancing it; 0 (without advancing) at or past the end. */
    uint8_t readByte() noexcept
    {
        if (readPosition >= data.size())
            return 0;
        return data[readPosition++];
    }

    uint32_t size() const noexcept { return static_cast<uint32_t>(data.size()); }
};
