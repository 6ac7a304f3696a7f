#pragma once

#include "engine/DataBank.h"
#include "engine/VgmInfo.h"

#include <juce_core/juce_core.h>

#include <cstdint>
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
        wrongExtension, // neither ".vgm" nor ".vgz"
        tooLarge,       // beyond the memory budget (decompressed size, or memory ran out)
        tooLong,        // plays longer than maxPlaySeconds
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

    /** Reads a ".vgm" or ".vgz" file (plain or gzip-compressed, decided by content). Never throws. */
    static LoadResult load(const juce::File& file);

    /**
        Parses a log already in memory (a pack's zip entry), with the same size limit and answers
        as load(). `source` only names the log; nothing is read from it. Never throws.
    */
    static LoadResult loadFromMemory(const juce::File& source, const void* fileBytes, size_t numBytes);

    /** True for the two accepted extensions, compared exactly (case matters). */
    static bool hasAcceptedExtension(const juce::File& file);

    /**
        Parses a log from its raw file bytes (gzip-compressed when they start with 1F 8B).
        `source` only names the log; nothing is read from it.
    */
    VgmFile(const juce::File& source, const void* fileBytes, size_t numBytes);

    /**
        Limit on the decompressed size of a log, against decompression bombs: a larger log is
        refused (tooLarge). Loading holds the decompressed bytes and the command bytes at once, so
        the memory of a load stays below about twice this (1 GiB).
    */
    static constexpr size_t maxLogBytes = size_t(512) << 20;

    /** Limit on the play length of a log, log-time seconds (24 hours): longer logs are refused (tooLong). */
    static constexpr double maxPlaySeconds = 24.0 * 3600.0;

    /** The data went on past maxLogBytes: only the first maxLogBytes were read. */
    bool isTruncatedAtLimit() const noexcept { return truncatedAtLimit; }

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

    void parse(const uint8_t* bytes, size_t size);
    void readHeader(Reader&);
    void readCommands(Reader&);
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
};
