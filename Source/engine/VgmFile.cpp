#include "engine/VgmFile.h"

#include "base/DebugLog.h"
#include "engine/VgmCommands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace
{

constexpr uint32_t GD3_IDENTIFIER = 0x20336447; // "Gd3 "
constexpr uint32_t VGM_IDENTIFIER = 0x206D6756; // "Vgm "
using vgm::DATA_BLOCK;
using vgm::END_OF_DATA;

bool isGzip(const uint8_t* bytes, size_t size)
{
    return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

uint32_t bcdDigitsToNumber(uint32_t low, uint32_t high)
{
    return (low & 0xF) + (high & 0xF) * 10;
}
} // namespace

// Every read of the file goes through this: past the end, reads yield zeros and `exhausted` is set.
class VgmFile::Reader
{
public:
    Reader(const uint8_t* b, size_t n) : bytes(b), size(n) {}

    bool atEnd() const noexcept { return position >= size; }
    size_t remaining() const noexcept { return atEnd() ? 0 : size - position; }
    void seek(size_t p) noexcept { position = p; }

    uint8_t u8() noexcept { return atEnd() ? 0 : bytes[position++]; }

    uint16_t u16() noexcept
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }

    uint32_t u32() noexcept
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }

    /** Appends up to n bytes (fewer at the end of the data) and returns how many were appended. */
    size_t append(std::vector<uint8_t>& out, size_t n)
    {
        const size_t count = std::min(n, remaining());
        out.insert(out.end(), bytes + position, bytes + position + count);
        position += count;
        return count;
    }

    const uint8_t* bytes;
    size_t size;
    size_t position = 0;
};

juce::String VgmFile::LoadResult::reason() const
{
    return describe(status);
}

juce::String VgmFile::describe(LoadStatus status)
{
    switch (status)
    {
    case LoadStatus::loaded:
        return {};
    case LoadStatus::missing:
        return "file not found";
    case LoadStatus::unreadable:
        return "file cannot be read";
    case LoadStatus::wrongExtension:
        return "not a VGM file (the name must end in .vgm or .vgz)";
    case LoadStatus::tooLarge:
        return "too large to load";
    case LoadStatus::tooLong:
        return "too long to play (more than " + juce::String(int(maxPlaySeconds / 3600.0)) + " hours)";
    }
    return {};
}

bool VgmFile::hasAcceptedExtension(const juce::File& f)
{
    const auto extension = f.getFileExtension();
    return extension == ".vgz" || extension == ".vgm";
}

VgmFile::LoadResult VgmFile::load(const juce::File& f)
{
    LoadResult result;
    if (!f.exists())
    {
        result.status = LoadStatus::missing;
        return result;
    }
    if (!hasAcceptedExtension(f))
    {
        result.status = LoadStatus::wrongExtension;
        return result;
    }
    if (f.isDirectory())
    {
        result.status = LoadStatus::unreadable;
        return result;
    }

    juce::FileInputStream stream(f);
    if (!stream.openedOk())
    {
        result.status = LoadStatus::unreadable;
        return result;
    }
    // A compressed log is at most this size too; larger files are not logs we can play.
    const auto length = stream.getTotalLength();
    if (length < 0)
    {
        result.status = LoadStatus::unreadable;
        return result;
    }
    if (static_cast<uint64_t>(length) > maxLogBytes)
    {
        result.status = LoadStatus::tooLarge;
        return result;
    }
    try
    {
        juce::MemoryBlock raw;
        if (length > 0 && stream.readIntoMemoryBlock(raw, static_cast<ssize_t>(length)) != static_cast<size_t>(length))
        {
            result.status = LoadStatus::unreadable;
            return result;
        }
        return loadFromMemory(f, raw.getData(), raw.getSize());
    }
    catch (const std::bad_alloc&)
    {
        result.status = LoadStatus::tooLarge;
        return result;
    }
}

VgmFile::LoadResult VgmFile::loadFromMemory(const juce::File& source, const void* fileBytes, size_t numBytes)
{
    LoadResult result;
    if (numBytes > maxLogBytes)
    {
        result.status = LoadStatus::tooLarge;
        return result;
    }
    try
    {
        result.file = std::make_unique<VgmFile>(source, fileBytes, numBytes);
    }
    catch (const std::bad_alloc&)
    {
        result.file.reset();
        result.status = LoadStatus::tooLarge;
        return result;
    }
    if (result.file->isTruncatedAtLimit())
    {
        result.file.reset();
        result.status = LoadStatus::tooLarge;
        return result;
    }
    result.status = LoadStatus::loaded;
    return result;
}

VgmFile::VgmFile(const juce::File& source, const void* fileBytes, size_t numBytes) : file(source)
{
    const auto* bytes = static_cast<const uint8_t*>(fileBytes);
    if (bytes == nullptr)
        numBytes = 0;

    if (!isGzip(bytes, numBytes))
    {
        parse(bytes, numBytes);
        return;
    }

    // Decompress in pieces so that a damaged stream keeps what came out before the damage, and a
    // decompression bomb stops at the size limit.
    auto* compressed = new juce::MemoryInputStream(bytes, numBytes, false);
    juce::GZIPDecompressorInputStream gzip(compressed, true, juce::GZIPDecompressorInputStream::gzipFormat);
    // A std::vector, not a juce::MemoryBlock: a failed growth must throw without losing the block
    // it had (a MemoryBlock's realloc leaks it), so that running out of memory frees everything.
    // The gzip trailer's size (modulo 4 GiB) sizes it at once when it tells the truth.
    std::vector<uint8_t> plain;
    const uint32_t declared = numBytes >= 4
                                  ? uint32_t(bytes[numBytes - 4]) | uint32_t(bytes[numBytes - 3]) << 8 |
                                        uint32_t(bytes[numBytes - 2]) << 16 | uint32_t(bytes[numBytes - 1]) << 24
                                  : 0u;
    plain.reserve(std::min<size_t>(declared, maxLogBytes));
    std::array<uint8_t, 65536> chunk;
    while (plain.size() < maxLogBytes)
    {
        const auto wanted = static_cast<int>(std::min<size_t>(chunk.size(), maxLogBytes - plain.size()));
        const int got = gzip.read(chunk.data(), wanted);
        if (got <= 0)
            break;
        plain.insert(plain.end(), chunk.data(), chunk.data() + got);
    }
    // Full up to the limit: one more byte says whether the log went on beyond it.
    if (plain.size() >= maxLogBytes && gzip.read(chunk.data(), 1) > 0)
        truncatedAtLimit = true;
    if (!truncatedAtLimit) // a refused log is not parsed: that would only double its memory
        parse(plain.data(), plain.size());
}

void VgmFile::parse(const uint8_t* bytes, size_t size)
{
    Reader reader(bytes, size);
    readHeader(reader);
    readCommands(reader);
    readGd3(reader);
}

void VgmFile::readHeader(Reader& r)
{
    identifierValid = r.u32() == VGM_IDENTIFIER;
    r.u32(); // end-of-file offset: not used (often wrong in real files)
    const uint32_t version = r.u32();
    r.u32(); // SN76489 clock: the chips run at the player's configured clocks
    r.u32(); // YM2413 clock
    const uint32_t gd3Offset = r.u32();
    info.totalSamples = r.u32();
    const uint32_t loopOffset = r.u32();
    info.loopSamples = r.u32();

    info.versionMajor = bcdDigitsToNumber(version >> 8, version >> 12);
    info.versionMinor = bcdDigitsToNumber(version, version >> 4);
    info.versionText = juce::String::formatted("%d.%02d", int(info.versionMajor), int(info.versionMinor));

    // Each later field is read only from the version that introduced it; major and minor are
    // compared separately, so a version with minor part 0 reads nothing past 0x20.
    const bool major1 = info.versionMajor >= 1;
    if (major1 && info.versionMinor >= 1)
        r.u32(); // 0x24 rate
    if (major1 && info.versionMinor >= 10)
    {
        r.u16(); // 0x28 SN76489 feedback
        r.u8();  // 0x2A SN76489 shift-register width
        r.u8();  // 0x2B SN76489 flags
        r.u32(); // 0x2C YM2612 clock
        r.u32(); // 0x30 YM2151 clock
    }
    dataStart = 0x40;
    if (major1 && info.versionMinor >= 50)
    {
        const uint32_t dataOffset = r.u32();
        if (dataOffset != 0)
            dataStart = dataOffset + 0x34;
    }

    gd3Position = gd3Offset != 0 ? gd3Offset + 0x14 : 0;
    info.hasLoop = loopOffset != 0;
    // Without a loop this wraps below zero to a position the compile pass never reaches.
    loopPosition = (info.hasLoop ? loopOffset + 0x1C : 0u) - dataStart;

    const uint32_t wholeSeconds = info.totalSamples / 44100;
    info.minutes = wholeSeconds / 60;
    info.seconds = wholeSeconds % 60;
    info.durationText = juce::String::formatted("%d:%02d", int(info.minutes), int(info.seconds));
}

void VgmFile::readCommands(Reader& r)
{
    r.seek(dataStart);
    commands.reserve(std::min<size_t>(r.remaining(), maxLogBytes));

    while (!r.atEnd())
    {
        const uint8_t c = r.u8();
        if (c == DATA_BLOCK)
        {
            r.u8(); // compatibility byte, 0x66 in a valid file
            const uint8_t type = r.u8();
            const uint32_t declaredSize = r.u32();

            auto& bank = banks[type];
            if (bank == nullptr)
                bank = std::make_unique<DataBank>();
            DataBank* ownBlock = nullptr;
            if (type == 0)
                ownBlock = type0Blocks.emplace_back(std::make_unique<DataBank>()).get();

            // Only the bytes really present are taken: a block claiming 4 GB costs nothing.
            const size_t before = bank->data.size();
            r.append(bank->data, declaredSize);
            if (ownBlock != nullptr)
                ownBlock->data.assign(bank->data.begin() + static_cast<std::ptrdiff_t>(before), bank->data.end());

            // The loop offset counts the block's bytes; the stored commands do not.
            if (loopPosition > commands.size())
                loopPosition -= declaredSize + 7;
            continue;
        }

        commands.push_back(c);
        if (c == END_OF_DATA)
            break;
        r.append(commands, vgm::OPERAND_LENGTH[c]);
    }
}

void VgmFile::readGd3(Reader& r)
{
    if (gd3Position == 0)
    {
        info.title = "Untitled";
        return;
    }

    r.seek(gd3Position);
    if (r.u32() != GD3_IDENTIFIER)
    {
        debugLog("Warning: invalid GD3 ID!");
        return;
    }
    r.u32(); // GD3 version
    r.u32(); // GD3 length

    // Each tag is a run of UTF-16LE code units ended by a 0 unit (or by the end of the data).
    auto readString = [&r]
    {
        juce::String text;
        juce::juce_wchar pendingHigh = 0;
        while (!r.atEnd())
        {
            const juce::juce_wchar unit = r.u16();
            if (unit == 0)
                break;
            if (unit >= 0xD800 && unit < 0xDC00)
            {
                if (pendingHigh != 0)
                    text += juce::juce_wchar(0xFFFD);
                pendingHigh = unit;
                continue;
            }
            if (unit >= 0xDC00 && unit < 0xE000)
            {
                text += pendingHigh != 0
                            ? static_cast<juce::juce_wchar>(0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00))
                            : juce::juce_wchar(0xFFFD);
                pendingHigh = 0;
                continue;
            }
            if (pendingHigh != 0)
                text += juce::juce_wchar(0xFFFD);
            pendingHigh = 0;
            text += unit;
        }
        if (pendingHigh != 0)
            text += juce::juce_wchar(0xFFFD);
        return text;
    };

    juce::String* const targets[] = {&info.title,  &info.titleOriginal,  &info.game,   &info.gameOriginal,
                                     &info.system, &info.systemOriginal, &info.author, &info.authorOriginal,
                                     &info.date,   &info.creator,        &info.notes};
    for (auto* target : targets)
        *target = readString();
}

DataBank* VgmFile::getBank(uint8_t type) const
{
    const auto found = banks.find(type);
    return found != banks.end() ? found->second.get() : nullptr;
}

DataBank& VgmFile::type0Bank()
{
    auto& bank = banks[0];
    if (bank == nullptr)
        bank = std::make_unique<DataBank>();
    return *bank;
}
