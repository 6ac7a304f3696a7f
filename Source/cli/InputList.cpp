/*
 * Splits a byte buffer into path strings. The separator is NUL if any NUL byte occurs anywhere,
 * else LF. The first bad entry stops the parse with a message that numbers it.
 */
#include "cli/InputList.h"

#include "base/Utf8.h"

#include <algorithm>
#include <cstring>

std::string InputList::parse(const void* data, size_t size, std::vector<std::string>& paths)
{
    // Cleared first, so whatever the caller passed in never mixes with this list's entries.
    paths.clear();
    if (size > maxBytes)
        return "the list is over " + std::to_string(maxBytes >> 20) + " MiB";
    const auto* bytes = static_cast<const char*>(data);
    const auto* end = bytes + size;
    const bool nulSeparated = size > 0 && std::memchr(bytes, 0, size) != nullptr;
    const char separator = nulSeparated ? '\0' : '\n';

    for (const char* at = bytes; at < end;)
    {
        const char* next = std::find(at, end, separator);
        const auto entry = "entry " + std::to_string(paths.size() + 1) + ": ";
        // This also catches a separator at the very start of the list.
        if (next == at)
            return entry + "empty (two separators in a row)";
        const size_t length = size_t(next - at);
        if (length > maxPathBytes)
            return entry + "longer than " + std::to_string(maxPathBytes) + " bytes";
        if (!nulSeparated && std::memchr(at, '\r', length) != nullptr)
            return entry + "holds a carriage return (write the list with LF line ends, or NUL-separated)";
        if (!Utf8::isWellFormed(at, length))
            return entry + "not well-formed UTF-8";
        // Checked before appending, so a list of exactly maxEntries entries still passes.
        if (paths.size() == maxEntries)
            return "more than " + std::to_string(maxEntries) + " entries";
        paths.emplace_back(at, length);
        // A final separator makes `at` reach `end`, so "a\nb\n" gives two entries and no empty
        // third.
        at = next == end ? end : next + 1;
    }
    // Reached for a zero-byte list.
    if (paths.empty())
        return "no entry";
    return {};
}
