// Feeds arbitrary bytes to kelvane-render's --inputs-from list parser: separators, empty entries,
// carriage returns, UTF-8, the limits. Every path it returns must hold to what it promises.

#include "base/Utf8.h"
#include "cli/InputList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> paths;
    const auto error = InputList::parse(data, size, paths);
    if (!error.empty())
        return 0;
    const bool nulSeparated = std::memchr(data, 0, size) != nullptr;
    size_t total = 0;
    for (const auto& path : paths)
    {
        if (path.empty() || path.size() > InputList::maxPathBytes || !Utf8::isWellFormed(path.data(), path.size()) ||
            path.find(nulSeparated ? '\0' : '\n') != std::string::npos ||
            (!nulSeparated && path.find('\r') != std::string::npos))
            std::abort();
        total += path.size() + 1;
    }
    // Every byte is a path's or a separator's (the last separator may be missing).
    if (paths.empty() || paths.size() > InputList::maxEntries || (total != size && total != size + 1))
        std::abort();
    return 0;
}
