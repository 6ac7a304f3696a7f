// kelvane-render: the command-line side of Kelvane. For now it describes logs (--info).

#include "engine/VgmFile.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace
{
juce::String jsonString(const juce::String& s)
{
    return juce::JSON::toString(juce::var(s));
}

void printInfo(const juce::File& file, const VgmFile& vgm)
{
    const auto& i = vgm.getInfo();
    juce::String out;
    out << "{\"file\": " << jsonString(file.getFullPathName()) << ", \"version\": " << jsonString(i.versionText)
        << ", \"totalSamples\": " << juce::String(i.totalSamples)
        << ", \"duration\": " << juce::String(double(i.totalSamples) / 44100.0)
        << ", \"durationText\": " << jsonString(i.durationText) << ", \"hasLoop\": " << (i.hasLoop ? "true" : "false")
        << ", \"loopSamples\": " << juce::String(i.loopSamples) << ", \"title\": " << jsonString(i.title)
        << ", \"game\": " << jsonString(i.game) << ", \"system\": " << jsonString(i.system)
        << ", \"author\": " << jsonString(i.author) << ", \"date\": " << jsonString(i.date)
        << ", \"creator\": " << jsonString(i.creator) << ", \"notes\": " << jsonString(i.notes) << "}";
    std::printf("%s\n", out.toRawUTF8());
}
} // namespace

int main(int argc, char* argv[])
{
    int failures = 0;
    for (int a = 1; a < argc; ++a)
    {
        const juce::String arg = juce::CharPointer_UTF8(argv[a]);
        if (arg.startsWith("--"))
            continue;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(arg);
        auto result = VgmFile::load(file);
        if (!result.ok())
        {
            std::fprintf(stderr, "kelvane-render: error: %s: %s\n", arg.toRawUTF8(), result.reason().toRawUTF8());
            ++failures;
            continue;
        }
        printInfo(file, *result.file);
    }
    return failures == 0 ? 0 : 1;
}
