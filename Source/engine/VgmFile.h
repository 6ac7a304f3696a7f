#pragma once

#include "engine/DataBank.h"
#include "engine/VgmInfo.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

/**
    A VGM or VGZ log read completely into memory: the header fields the player needs, the command
    bytes with the data blocks taken out, the data blocks gathered into banks, and the summary.

    Every file is treated as hostile: all reads go through one bounds-checked reader and stop
    cleanly at the end of the data, and memory only grows with bytes that are really there.
*/
class VgmFile
{
public:
    enum class LoadStatus
    {
        loaded,
        missing,        // no file at that path
        unreadable,     // a folder, no permission, or an I/O error
        wrongExtension, // neither ".vgm" nor ".vgz" (in any case)
        tooLarge,       // beyond the memory budget (decompressed size, or memory ran out)
        tooLong,        // plays longer than maxPlaySeconds
        notAFile,       // a named pipe, device or socket: never opened, so never blocks
        notALog,        // no "Vgm " identifier (refused by the tune loader, not by VgmFile itself)
        noPlayableData, // compiles to a tune of no length, e.g. a download cut inside its header
        cancelled,      // the caller gave up on the load before it finished
    };

    /** A short English reason for a status ("file not found", ...), empty for loaded. */
    static juce::String describe(LoadStatus status);

    struct LoadResult
    {
        std::unique_ptr<VgmFile> file; // null unless status is loaded
        LoadStatus status = LoadStatus::missing;

        bool ok() const noexcept { return file != nullptr; }
        /** A short English reason for a failed load ("file not found", ...), empty when loaded. */
        juce::String reason() const;
    };

    /**
        Reads a ".vgm" or ".vgz" file (plain or gzip-compressed, decided by content). Never throws.
        Only a regular file is opened: anything else (a named pipe, a device) is refused from its
        status before any open, and the open itself never blocks. When `cancel` becomes true the
        load stops within 64 KB of reading (status cancelled). Slow for big logs: call it off the
        message thread (see TuneLoader).
    */
    static LoadResult load(const juce::File& file, const std::atomic<bool>* cancel = nullptr);

    /**
        Parses a log already in memory (a pack's zip entry), with the same size limit and answers
        as load(). `source` only names the log; nothing is read from it. Never throws.
    */
    static LoadResult loadFromMemory(const juce::File& source, const void* fileBytes, size_t numBytes);

    /** True for the two accepted extensions, ".vgm" and ".vgz", in any case (SONG.VGM, Tune.Vgz). */
    static bool hasAcceptedExtension(const juce::File& file);
    static bool hasAcceptedExtension(const juce::String& path);
    /** Wildcards for file choosers that compare case-sensitively: every spelling of both extensions. */
    static juce::String chooserPatterns();

    /**
        Parses a log from its raw file bytes (gzip-compressed when they start with 1F 8B).
        `source` only names the log; nothing is read from it.
    */
    VgmFile(const juce::File& source, const void* fileBytes, size_t numBytes);

    /** Opens a fresh stream of the raw file bytes from their start (the loader reads them twice). */
    using StreamOpener = std::function<std::unique_ptr<juce::InputStream>()>;
    /** Parses a log from a stream of its raw file bytes; `cancel` as for load(). */
    VgmFile(const juce::File& source, const StreamOpener& openRaw, const std::atomic<bool>* cancel = nullptr);

    /**
        Limit on the decompressed size of a log, against decompression bombs: a larger log is
        refused (tooLarge).

        Memory of a load. The data is streamed twice, 64 KB at a time, and never held whole: the
        first pass only measures the command bytes and each data block type's bytes, the second
        fills vectors reserved to exactly those sizes. So a load holds what the log really contains
        (its command bytes, its data blocks, type-0 blocks twice: once in the bank the 0x8n
        commands read and once on their own for the DAC streams) plus under 256 KB of buffers and
        inflater state; no size field in the file (gzip trailer, header, block sizes) reserves
        anything. At most maxLogBytes of decompressed data are read, so a load stays below
        2 × maxLogBytes in the worst case (a log of nothing but type-0 blocks) and below
        maxLogBytes + 256 KB for a log without them.
    */
    static constexpr size_t maxLogBytes = size_t(512) << 20;

    /** Limit on the play length of a log, log-time seconds (24 hours): longer logs are refused (tooLong). */
    static constexpr double maxPlaySeconds = 24.0 * 3600.0;

    /** The data went on past maxLogBytes: only the first maxLogBytes were read. */
    bool isTruncatedAtLimit() const noexcept { return truncatedAtLimit; }
    /** The load was cancelled part-way: what was read is incomplete. */
    bool wasCancelled() const noexcept { return cancelled; }

    const juce::File& getFile() const noexcept { return file; }
    /** Gives the log another name (kelvane-render names a pack track after its output); the bytes stay. */
    void setFile(const juce::File& newName) { file = newName; }
    const VgmInfo& getInfo() const noexcept { return info; }

    /** True when the first four bytes are "Vgm " (the loader itself does not insist on it). */
    bool hasVgmIdentifier() const noexcept { return identifierValid; }

    // ---- Used by the compile pass and the DAC streams -------------------------------------------
    const std::vector<uint8_t>& getCommands() const noexcept { return commands; }
    uint32_t getDataStart() const noexcept { return dataStart; }
    uint32_t getGd3Position() const noexcept { return gd3Position; }
    uint32_t getLoopPosition() const noexcept { return loopPosition; }

    uint32_t readPosition = 0; // cursor into the commands for the compile pass
    bool endReached = false;   // the compile pass read the end command

    /** The next byte of the commands at readPosition, or 0x66 (end of data) past the end. */
    uint8_t readCommandByte() noexcept
    {
        if (readPosition >= commands.size())
        {
            ++readPosition;
            return 0x66;
        }
        return commands[readPosition++];
    }

    uint8_t readType0Byte() { return type0Bank().readByte(); }
    void setType0Position(uint32_t position) { type0Bank().readPosition = position; }

    /** The bank of one data-block type, or null when the log has no block of that type. */
    DataBank* getBank(uint8_t type) const;

    /** Each type-0 data block on its own, in file order (the DAC streams play these). */
    std::vector<std::unique_ptr<DataBank>>& getType0Blocks() noexcept { return type0Blocks; }
    const std::vector<std::unique_ptr<DataBank>>& getType0Blocks() const noexcept { return type0Blocks; }

private:
    class Reader;
    /** What the measuring pass found: the bytes the second pass will store. */
    struct Sizes
    {
        uint64_t commandBytes = 0;
        std::array<uint64_t, 256> bankBytes{};
    };

    void parse(const StreamOpener& openRaw, const std::atomic<bool>* cancel);
    void readHeader(Reader&);
    void readTimingFields(Reader&);
    void readCommands(Reader&, Sizes* measuring);
    void readGd3(Reader&);
    DataBank& type0Bank();

    juce::File file;
    uint32_t dataStart = 0x40;
    uint32_t gd3Position = 0;
    std::vector<uint8_t> commands;
    uint32_t loopPosition = 0;
    std::unordered_map<uint8_t, std::unique_ptr<DataBank>> banks;
    VgmInfo info;
    std::vector<std::unique_ptr<DataBank>> type0Blocks;
    bool identifierValid = false;
    bool truncatedAtLimit = false;
    bool cancelled = false;
};
