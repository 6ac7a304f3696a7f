#pragma once

#include <cstddef>
#include <cstdint>

namespace Utf8
{
/** The bytes a UTF-8 sequence may follow a lead byte with: how many, and the range of the first. */
struct LeadByte
{
    uint8_t first, last; // lead bytes this row covers
    int continuations;
    uint8_t secondLow, secondHigh; // range of the byte after the lead (later ones are 0x80-0xBF)
};
// Shortest forms only, no UTF-16 surrogates, nothing past U+10FFFF.
// clang-format off
inline constexpr LeadByte LEAD_BYTES[] = {
    { 0xC2, 0xDF, 1, 0x80, 0xBF },
    { 0xE0, 0xE0, 2, 0xA0, 0xBF },
    { 0xE1, 0xEC, 2, 0x80, 0xBF },
    { 0xED, 0xED, 2, 0x80, 0x9F },
    { 0xEE, 0xEF, 2, 0x80, 0xBF },
    { 0xF0, 0xF0, 3, 0x90, 0xBF },
    { 0xF1, 0xF3, 3, 0x80, 0xBF },
    { 0xF4, 0xF4, 3, 0x80, 0x8F },
};
// clang-format on

/**
    Well-formed UTF-8. The framework's own check lets overlong forms through (C0 89 for a tab),
    which its string functions then measure and copy inconsistently, reading past the end: every
    text from outside (settings, playlists, zip entry names) is checked with this one instead.
*/
inline bool isWellFormed(const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < numBytes;)
    {
        const uint8_t lead = bytes[i++];
        if (lead < 0x80)
            continue;
        const LeadByte* row = nullptr;
        for (const auto& candidate : LEAD_BYTES)
            if (lead >= candidate.first && lead <= candidate.last)
                row = &candidate;
        if (row == nullptr || numBytes - i < size_t(row->continuations))
            return false;
        if (bytes[i] < row->secondLow || bytes[i] > row->secondHigh)
            return false;
        for (int k = 1; k < row->continuations; ++k)
            if ((bytes[i + size_t(k)] & 0xC0) != 0x80)
                return false;
        i += size_t(row->continuations);
    }
    return true;
}
} // namespace Utf8
