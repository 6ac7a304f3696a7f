// Feeds arbitrary bytes to the settings file reader; what it accepts must survive a write and a
// second read unchanged.

#include "settings/SettingsFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<juce::String, juce::String> values;
    if (SettingsFile::read(data, size, values).isNotEmpty())
        return 0;
    const auto text = SettingsFile::format(values).toStdString();
    if (text.size() > size_t(SettingsFile::maxBytes))
        return 0; // "a=b" lines grow to "a = b": a full file of them no longer fits
    std::map<juce::String, juce::String> again;
    if (SettingsFile::read(text.data(), text.size(), again).isNotEmpty() || again != values)
        std::abort(); // a file we wrote must read back as written
    return 0;
}
