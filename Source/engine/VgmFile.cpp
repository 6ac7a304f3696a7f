#include "engine/VgmFile.h"

#include "base/DebugLog.h"
#include "engine/VgmCommands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr uint32_t GD3_IDENTIFIER = 0x20336447; // "Gd3 "
constexpr uint32_t VGM_IDENTIFIER = 0x206D6756; // "Vgm "
// Header clocks carry flags in their top bits (bit 31 a second chip, bit 30 a chip variant).
constexpr uint32_t CLOCK_MASK = 0x3FFFFFFF;
using vgm::DATA_BLOCK;
using vgm::END_OF_DATA;

uint32_t bcdDigitsToNumber(uint32_t low, uint32_t high)
{
    return (low & 0xF) + (high & 0xF) * 10;
}
} // namespace

// Every read of the log goes through this: a forward reader over the decompressed bytes, 64 KB at a
// time. Past the end (or past maxLogBytes, or once cancelled) reads yield zeros and atEnd() is true.
// A seek backwards starts the stream again from the top.
class VgmFile::Reader
{
public:
    Reader(const StreamOpener& opener, const std::atomic<bool>* cancelFlag)
        : openRaw(opener), cancel(cancelFlag), buffer(bufferBytes)
    {
        restart();
    }

    bool atEnd() { return next == filled && !refill(); }

    void seek(uint64_t target)
    {
        if (target < position)
            restart();
        skip(target - position);
    }

    uint8_t u8()
    {
        if (atEnd())
            return 0;
        ++position;
        return buffer[next++];
    }

    uint16_t u16()
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }

    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }

    /** Appends up to n bytes (fewer at the end of the data) and returns how many were appended. */
    uint64_t append(std::vector<uint8_t>& out, uint64_t n) { return take(&out, n); }
    /** Moves on by up to n bytes (fewer at the end of the data) and returns how many. */
    uint64_t skip(uint64_t n) { return take(nullptr, n); }

    uint64_t position = 0; // decompressed bytes read so far
    bool overLimit = false;
    bool cancelled = false;
    bool failed = false; // the stream could not be opened

private:
    static constexpr size_t bufferBytes = 65536;

    void restart()
    {
        stream = openRaw();
        failed = stream == nullptr;
        if (stream != nullptr && isGzipStream(*stream))
            stream = std::make_unique<juce::GZIPDecompressorInputStream>(stream.release(), true,
                                                                         juce::GZIPDecompressorInputStream::gzipFormat);
        position = streamPosition = 0;
        next = filled = 0;
    }

    static bool isGzipStream(juce::InputStream& raw)
    {
        uint8_t magic[2] = {};
        const int got = raw.read(magic, 2);
        raw.setPosition(0);
        return got == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
    }

    bool refill()
    {
        if (stream == nullptr || overLimit || cancelled)
            return false;
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        {
            cancelled = true;
            return false;
        }
        next = filled = 0;
        if (streamPosition >= maxLogBytes)
        {
            // Full up to the limit: one more byte says whether the log went on beyond it.
            uint8_t probe = 0;
            overLimit = stream->read(&probe, 1) > 0;
            stream.reset();
            return false;
        }
        const auto wanted = static_cast<int>(std::min<uint64_t>(bufferBytes, maxLogBytes - streamPosition));
        const int got = stream->read(buffer.data(), wanted);
        if (got <= 0)
        {
            stream.reset();
            return false;
        }
        filled = size_t(got);
        streamPosition += uint64_t(got);
        return true;
    }

    uint64_t take(std::vector<uint8_t>* out, uint64_t n)
    {
        uint64_t done = 0;
        while (done < n && !atEnd())
        {
            const size_t count = size_t(std::min<uint64_t>(n - done, filled - next));
            if (out != nullptr)
                out->insert(out->end(), buffer.data() + next, buffer.data() + next + count);
            next += count;
            position += count;
            done += count;
        }
        return done;
    }

    const StreamOpener& openRaw;
    const std::atomic<bool>* cancel;
    std::unique_ptr<juce::InputStream> stream;
    std::vector<uint8_t> buffer;
    size_t next = 0, filled = 0;
    uint64_t streamPosition = 0; // decompressed bytes taken from the stream
};

namespace
{
// The raw bytes of an open file, read with pread so that each pass has its own position.
class DescriptorInputStream : public juce::InputStream
{
public:
    DescriptorInputStream(int fd, juce::int64 size) : descriptor(fd), length(size) {}

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return exhausted; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override
    {
        position = std::max<juce::int64>(0, newPosition);
        exhausted = false;
        return true;
    }
    int read(void* destination, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;
        for (;;)
        {
            const auto got = ::pread(descriptor, destination, size_t(maxBytes), off_t(position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                exhausted = true;
                return 0;
            }
            position += got;
            return int(got);
        }
    }

private:
    int descriptor;
    juce::int64 length;
    juce::int64 position = 0;
    bool exhausted = false;
};

// Closes a file descriptor when the load returns.
struct DescriptorCloser
{
    int fd;
    ~DescriptorCloser() { ::close(fd); }
};
} // namespace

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
    case LoadStatus::notAFile:
        return "not a regular file";
    case LoadStatus::notALog:
        return "not a VGM file (no \"Vgm \" identifier)";
    case LoadStatus::noPlayableData:
        return "no playable data";
    case LoadStatus::cancelled:
        return "loading was cancelled";
    }
    return {};
}

bool VgmFile::hasAcceptedExtension(const juce::File& f)
{
    const auto extension = f.getFileExtension();
    return extension.equalsIgnoreCase(".vgz") || extension.equalsIgnoreCase(".vgm");
}

bool VgmFile::hasAcceptedExtension(const juce::String& path)
{
    return hasAcceptedExtension(juce::File::createFileWithoutCheckingPath(path));
}

juce::String VgmFile::chooserPatterns()
{
    juce::StringArray patterns;
    for (const char* extension : {"vgm", "vgz"})
        for (int spelling = 0; spelling < 8; ++spelling)
        {
            juce::String pattern("*.");
            for (int letter = 0; letter < 3; ++letter)
            {
                const auto c = juce::juce_wchar(extension[letter]);
                pattern += (spelling >> letter & 1) != 0 ? juce::CharacterFunctions::toUpperCase(c) : c;
            }
            patterns.add(pattern);
        }
    return patterns.joinIntoString(";");
}

VgmFile::LoadResult VgmFile::load(const juce::File& f, const std::atomic<bool>* cancel)
{
    LoadResult result;
    auto fail = [&result](LoadStatus status)
    {
        result.file.reset();
        result.status = status;
        return std::move(result);
    };

    // The status first: a named pipe or a device is refused before anything opens it.
    const auto path = f.getFullPathName();
    struct stat status = {};
    if (path.isEmpty() || ::stat(path.toRawUTF8(), &status) != 0)
        return fail(errno == EACCES ? LoadStatus::unreadable : LoadStatus::missing);
    if (!hasAcceptedExtension(f))
        return fail(LoadStatus::wrongExtension);
    if (S_ISDIR(status.st_mode))
        return fail(LoadStatus::unreadable);
    if (!S_ISREG(status.st_mode))
        return fail(LoadStatus::notAFile);

    // Non-blocking, in case the path was swapped for a pipe since: the open returns at once, and
    // the descriptor's own status decides.
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(LoadStatus::unreadable);
    const DescriptorCloser closer{fd};
    if (::fstat(fd, &status) != 0)
        return fail(LoadStatus::unreadable);
    if (!S_ISREG(status.st_mode))
        return fail(LoadStatus::notAFile);
    // A compressed log is at most this size too; larger files are not logs we can play.
    if (status.st_size < 0 || uint64_t(status.st_size) > maxLogBytes)
        return fail(LoadStatus::tooLarge);

    const juce::int64 size = status.st_size;
    const StreamOpener openRaw = [fd, size] { return std::make_unique<DescriptorInputStream>(fd, size); };
    try
    {
        result.file = std::make_unique<VgmFile>(f, openRaw, cancel);
    }
    catch (const std::bad_alloc&)
    {
        return fail(LoadStatus::tooLarge);
    }
    if (result.file->wasCancelled())
        return fail(LoadStatus::cancelled);
    if (result.file->isTruncatedAtLimit())
        return fail(LoadStatus::tooLarge);
    result.status = LoadStatus::loaded;
    return result;
}

VgmFile::LoadResult VgmFile::loadFromMemory(const juce::File& source, const void* fileBytes, size_t numBytes)
{
    LoadResult result;
    result.status = LoadStatus::tooLarge;
    if (numBytes > maxLogBytes)
        return result;
    try
    {
        result.file = std::make_unique<VgmFile>(source, fileBytes, numBytes);
    }
    catch (const std::bad_alloc&)
    {
        result.file.reset();
        return result;
    }
    if (result.file->isTruncatedAtLimit())
    {
        result.file.reset();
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
    parse([bytes, numBytes] { return std::make_unique<juce::MemoryInputStream>(bytes, numBytes, false); }, nullptr);
}

VgmFile::VgmFile(const juce::File& source, const StreamOpener& openRaw, const std::atomic<bool>* cancel) : file(source)
{
    parse(openRaw, cancel);
}

void VgmFile::parse(const StreamOpener& openRaw, const std::atomic<bool>* cancel)
{
    // Damaged compressed data keeps what came out before the damage; a decompression bomb stops at
    // maxLogBytes. Nothing is reserved from a size the file states: the first pass measures what
    // is really there, the second stores exactly that.
    Sizes sizes;
    {
        Reader measuring(openRaw, cancel);
        readHeader(measuring);
        readCommands(measuring, &sizes);
        cancelled = measuring.cancelled;
        truncatedAtLimit = measuring.overLimit;
        if (cancelled || truncatedAtLimit) // a refused log is not stored at all
            return;
    }
    commands.reserve(size_t(std::min<uint64_t>(sizes.commandBytes, maxLogBytes)));
    for (size_t type = 0; type < sizes.bankBytes.size(); ++type)
        if (sizes.bankBytes[type] > 0)
        {
            auto& bank = banks[uint8_t(type)];
            bank = std::make_unique<DataBank>();
            bank->data.reserve(size_t(std::min<uint64_t>(sizes.bankBytes[type], maxLogBytes)));
        }

    Reader reader(openRaw, cancel);
    readHeader(reader);
    readCommands(reader, nullptr);
    readGd3(reader);
    cancelled = reader.cancelled;
    truncatedAtLimit = reader.overLimit; // the file grew past the limit between the passes
}

void VgmFile::readHeader(Reader& r)
{
    identifierValid = r.u32() == VGM_IDENTIFIER;
    r.u32(); // end-of-file offset: not used (often wrong in real files)
    const uint32_t version = r.u32();
    info.headerSnClock = r.u32() & CLOCK_MASK; // the chips run at these only in "as recorded" timing
    const uint32_t ym2413Clock = r.u32() & CLOCK_MASK;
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
        info.headerYmClock = r.u32() & CLOCK_MASK; // 0x2C
        r.u32(); // 0x30 YM2151 clock
    }
    dataStart = 0x40;
    if (major1 && info.versionMinor >= 50)
    {
        const uint32_t dataOffset = r.u32();
        if (dataOffset != 0)
            dataStart = dataOffset + 0x34;
    }

    // Before version 1.10 the YM2413 clock field gave the clock of the YM2612 too.
    if (!(major1 && info.versionMinor >= 10))
        info.headerYmClock = ym2413Clock;
    readTimingFields(r);

    gd3Position = gd3Offset != 0 ? gd3Offset + 0x14 : 0;
    info.hasLoop = loopOffset != 0;
    // Without a loop this wraps below zero to a position the compile pass never reaches.
    loopPosition = (info.hasLoop ? loopOffset + 0x1C : 0u) - dataStart;

    const uint32_t wholeSeconds = info.totalSamples / 44100;
    info.minutes = wholeSeconds / 60;
    info.seconds = wholeSeconds % 60;
    info.durationText = juce::String::formatted("%d:%02d", int(info.minutes), int(info.seconds));
}

void VgmFile::readTimingFields(Reader& r)
{
    // Fields past 0x40 are header only where the commands start after them. The reader only moves
    // forwards (a seek back restarts the stream): readCommands seeks on to dataStart, past both.
    const auto isHeaderField = [this](uint32_t offset, uint32_t major, uint32_t minor)
    { return offset < dataStart && (info.versionMajor > major || (info.versionMajor == major && info.versionMinor >= minor)); };
    if (isHeaderField(0x7C, 1, 60))
    {
        r.seek(0x7C);
        info.volumeModifier = r.u8();
        r.u8(); // 0x7D reserved
        info.loopBase = r.u8();
    }
    if (isHeaderField(0x7F, 1, 51))
    {
        r.seek(0x7F);
        info.loopModifier = r.u8();
    }
}

void VgmFile::readCommands(Reader& r, Sizes* measuring)
{
    r.seek(dataStart);
    uint64_t commandBytes = 0;

    while (!r.atEnd())
    {
        const uint8_t c = r.u8();
        if (c == DATA_BLOCK)
        {
            r.u8(); // compatibility byte, 0x66 in a valid file
            const uint8_t type = r.u8();
            const uint32_t declaredSize = r.u32();

            // Only the bytes really present are taken: a block claiming 4 GB costs nothing.
            if (measuring != nullptr)
            {
                measuring->bankBytes[type] += r.skip(declaredSize);
            }
            else
            {
                auto& bank = banks[type];
                if (bank == nullptr)
                    bank = std::make_unique<DataBank>();
                DataBank* ownBlock = nullptr;
                if (type == 0)
                    ownBlock = type0Blocks.emplace_back(std::make_unique<DataBank>()).get();
                const size_t before = bank->data.size();
                r.append(bank->data, declaredSize);
                if (ownBlock != nullptr)
                    ownBlock->data.assign(bank->data.begin() + static_cast<std::ptrdiff_t>(before), bank->data.end());
            }

            // The loop offset counts the block's bytes; the stored commands do not.
            if (loopPosition > commandBytes)
                loopPosition -= declaredSize + 7;
            continue;
        }

        if (measuring == nullptr)
            commands.push_back(c);
        ++commandBytes;
        if (c == END_OF_DATA)
            break;
        commandBytes +=
            measuring != nullptr ? r.skip(vgm::OPERAND_LENGTH[c]) : r.append(commands, vgm::OPERAND_LENGTH[c]);
        if (measuring == nullptr) // counted once, on the storing pass
        {
            info.ymWrites += (c == 0x52 || c == 0x53 || (c & 0xF0) == 0x80) ? 1u : 0u;
            info.snWrites += (c == 0x50 || c == 0x4F) ? 1u : 0u;
        }
    }
    if (measuring != nullptr)
        measuring->commandBytes = commandBytes;
}

void VgmFile::readGd3(Reader& r)
{
    // No tags: the title stays empty; the panel then names the tune by its file.
    if (gd3Position == 0)
        return;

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
