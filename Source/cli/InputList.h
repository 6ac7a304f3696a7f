#pragma once

#include <cstddef>
#include <string>
#include <vector>

/**
    A list of input paths for kelvane-render's --inputs-from: what a collection too large for one
    command line (50,000 paths are past the kernel's limit on arguments) is given as.

    The list is NUL-separated when it holds a NUL byte (find -print0, printf '%s\0'), else one
    path a line (LF). A last separator is optional. Parsed strictly, so that a list written wrong
    fails before anything renders instead of rendering the wrong files: an empty entry (two
    separators in a row, or no entry at all), a carriage return in a line list (CR LF line ends),
    a path that is not well-formed UTF-8 or longer than maxPathBytes, and more than maxEntries
    entries are each an error naming the entry.
*/
namespace InputList
{
constexpr size_t maxBytes = size_t(256) << 20; // the list itself
constexpr size_t maxEntries = 1000000;
constexpr size_t maxPathBytes = 4096; // Linux's PATH_MAX

/** Splits `size` bytes into `paths`; empty string or the reason ("entry 3: ..."). */
std::string parse(const void* data, size_t size, std::vector<std::string>& paths);
} // namespace InputList
