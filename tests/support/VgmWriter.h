#pragma once

// Builds VGM and VGZ images for tests: header fields, commands, waits, data blocks and GD3 tags.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support
{
class VgmWriter
{
public:
    /** BCD version, e.g. 0x150 for 1.50. From 1.50 the data offset field is written (header 0x40). */
    VgmWriter& version(uint32_t bcd)
    {
        versionBcd = bcd;
        return *this;
    }

    /** Bytes before the first command; only honoured from version 1.50 (via the data offset). */
    VgmWriter& headerSize(uint32_t bytes)
    {
        headerBytes = bytes;
        return *this;
    }

    /** Overrides any 32-bit header field (written last, after the computed fields). */
    VgmWriter& field(uint32_t offset, uint32_t value)
    {
        overrides[offset] = value;
        return *this;
    }

    VgmWriter& totalSamples(uint32_t n)
    {
        explicitTotal = n;
        return *this;
    }

    VgmWriter& psg(uint8_t value) { return bytes({0x50, value}); }
    VgmWriter& stereo(uint8_t value) { return bytes({0x4F, value}); }
    VgmWriter& ym(int port, uint8_t address, uint8_t value)
    {
        return bytes({static_cast<uint8_t>(port == 0 ? 0x52 : 0x53), address, value});
    }

    /** Waits n log samples with 0x61 commands (split above 65535); counts them for the header. */
    VgmWriter& wait(uint32_t n)
    {
        while (n > 0)
        {
            const uint32_t chunk = std::min<uint32_t>(n, 0xFFFF);
            bytes({0x61, static_cast<uint8_t>(chunk & 0xFF), static_cast<uint8_t>(chunk >> 8)});
            samples += chunk;
            n -= chunk;
        }
        return *this;
    }

    /** Raw command bytes; waits inside them are not counted (use addSamples). */
    VgmWriter& bytes(std::initializer_list<uint8_t> b)
    {
        commands.insert(commands.end(), b.begin(), b.end());
        return *this;
    }
    VgmWriter& bytes(const std::vector<uint8_t>& b)
    {
        commands.insert(commands.end(), b.begin(), b.end());
        return *this;
    }
    VgmWriter& addSamples(uint32_t n)
    {
        samples += n;
        return *this;
    }

    VgmWriter& dataBlock(uint8_t type, const std::vector<uint8_t>& data)
    {
        bytes({0x67, 0x66, type});
        const auto n = static_cast<uint32_t>(data.size());
        bytes({uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        return bytes(data);
    }

    /** Marks the loop point at the current command position. */
    VgmWriter& loopHere()
    {
        loopCommandOffset = commands.size();
        loopStartSamples = samples;
        return *this;
    }

    VgmWriter& end() { return bytes({0x66}); }

    /** GD3 tags in file order: title, title JP, game, game JP, system, system JP, author, author JP,
        date, creator, notes. */
    VgmWriter& gd3(std::vector<std::u16string> strings, uint32_t identifier = 0x20336447)
    {
        gd3Strings = std::move(strings);
        gd3Identifier = identifier;
        return *this;
    }

    uint32_t dataStart() const { return versionBcd >= 0x150 ? headerBytes : 0x40; }
    uint32_t samplesSoFar() const { return samples; }

    std::vector<uint8_t> build() const
    {
        const uint32_t start = dataStart();
        std::vector<uint8_t> out(start, 0);
        out.insert(out.end(), commands.begin(), commands.end());

        uint32_t gd3Offset = 0;
        if (gd3Strings)
        {
            gd3Offset = static_cast<uint32_t>(out.size()) - 0x14;
            std::vector<uint8_t> body;
            for (auto s : *gd3Strings)
            {
                for (char16_t unit : s)
                {
                    body.push_back(uint8_t(unit & 0xFF));
                    body.push_back(uint8_t(unit >> 8));
                }
                body.push_back(0);
                body.push_back(0);
            }
            put(out, out.size(), gd3Identifier);
            put(out, out.size(), 0x100);
            put(out, out.size(), static_cast<uint32_t>(body.size()));
            out.insert(out.end(), body.begin(), body.end());
        }

        put(out, 0x00, 0x206D6756);
        put(out, 0x04, static_cast<uint32_t>(out.size()) - 4);
        put(out, 0x08, versionBcd);
        put(out, 0x0C, 3579545);
        put(out, 0x14, gd3Offset);
        put(out, 0x18, explicitTotal.value_or(samples));
        if (loopCommandOffset)
        {
            put(out, 0x1C, static_cast<uint32_t>(start + *loopCommandOffset - 0x1C));
            put(out, 0x20, samples - loopStartSamples);
        }
        if (versionBcd >= 0x101 && start >= 0x28)
            put(out, 0x24, 60);
        if (versionBcd >= 0x110 && start >= 0x34)
            put(out, 0x2C, 7670453);
        if (versionBcd >= 0x150 && start >= 0x38)
            put(out, 0x34, start - 0x34);
        for (auto [offset, value] : overrides)
            put(out, offset, value);
        return out;
    }

    juce::MemoryBlock buildGzip() const
    {
        const auto plain = build();
        juce::MemoryOutputStream compressed;
        {
            juce::GZIPCompressorOutputStream gzip(compressed, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gzip.write(plain.data(), plain.size());
        }
        return compressed.getMemoryBlock();
    }

    /** Writes the image to a file (compressed when `compressed`), replacing any earlier file. */
    juce::File writeTo(const juce::File& target, bool compressed = false) const
    {
        target.deleteFile();
        if (compressed)
        {
            const auto data = buildGzip();
            target.replaceWithData(data.getData(), data.getSize());
        }
        else
        {
            const auto data = build();
            target.replaceWithData(data.data(), data.size());
        }
        return target;
    }

    static void put(std::vector<uint8_t>& out, size_t offset, uint32_t value)
    {
        if (out.size() < offset + 4)
            out.resize(offset + 4, 0);
        for (int i = 0; i < 4; ++i)
            out[offset + size_t(i)] = uint8_t(value >> (8 * i));
    }

private:
    uint32_t versionBcd = 0x150;
    uint32_t headerBytes = 0x40;
    std::vector<uint8_t> commands;
    uint32_t samples = 0;
    std::optional<uint32_t> explicitTotal;
    std::optional<size_t> loopCommandOffset;
    uint32_t loopStartSamples = 0;
    std::optional<std::vector<std::u16string>> gd3Strings;
    uint32_t gd3Identifier = 0;
    std::map<uint32_t, uint32_t> overrides;
};

/** A temporary folder removed at the end of the test. The name is unique across processes, since
    CTest runs test programs in parallel. */
struct TempFolder
{
    TempFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kelvane-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    juce::File folder;
};

/** The folder of real logs beside the project, or an invalid File when it is not there. */
inline juce::File sharedVgmFolder()
{
    auto dir = juce::File(KELVANE_SOURCE_DIR).getParentDirectory().getChildFile("shared").getChildFile("vgm");
    return dir.isDirectory() ? dir : juce::File();
}
} // namespace testing_support
