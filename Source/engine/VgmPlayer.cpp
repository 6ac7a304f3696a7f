#include "engine/VgmPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double LOG_RATE = 44100.0; // log samples per second of log time

// Operand bytes skipped without an event: reserved and other-chip commands.
bool isSkippedCommand(uint8_t c, int& operandBytes) noexcept
{
    // clang-format off
    struct Range { uint8_t first, last; int operands; };
    static constexpr Range SKIPPED[] = {
        { 0x30, 0x4E, 1 },  // one-operand commands of other chips
        { 0x55, 0x5F, 2 },  // other chips' register writes
        { 0xA0, 0xBF, 2 },
        { 0xC0, 0xDF, 3 },
        { 0xE1, 0xFF, 4 },
    };
    // clang-format on
    for (const auto& r : SKIPPED)
    {
        if (c >= r.first && c <= r.last)
        {
            operandBytes = r.operands;
            return true;
        }
    }
    return false;
}
} // namespace

VgmPlayer::VgmPlayer(std::unique_ptr<VgmFile> loaded) : file(std::move(loaded))
{
    eventCount = compilePass(nullptr, 0);
    events.reserve(eventCount); // exactly sized, and filled once without zeroing it first
    compilePass(&events, eventCount);
    file->setType0Position(0);
    file->readPosition = 0;
}

uint32_t VgmPlayer::compilePass(std::vector<VgmEvent>* out, uint32_t capacity)
{
    VgmFile& f = *file;
    f.readPosition = 0;
    f.endReached = false;
    f.setType0Position(0);

    auto u8 = [&f] { return f.readCommandByte(); };
    auto u16 = [&u8]
    {
        const uint32_t lo = u8();
        return uint16_t(lo | uint32_t(u8()) << 8);
    };
    auto u32 = [&u8]
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(u8()) << (8 * i);
        return v;
    };

    const uint32_t loopPosition = f.getLoopPosition();
    uint64_t samples = 0; // 44100 Hz log samples; 64 bits so no log can wrap it
    uint32_t written = 0;
    bool loopFound = false;
    uint64_t loopSamples = 0;
    uint32_t loopIndex = 0;

    // Reads on past the last event through the trailing waits: the tune ends at the end command.
    while (!f.endReached)
    {
        if (!loopFound && f.readPosition == loopPosition)
        {
            loopFound = true;
            loopIndex = written;
            loopSamples = samples;
        }

        VgmEvent e;
        e.time = double(samples) / LOG_RATE;
        const uint8_t c = u8();
        e.type = c;
        bool emit = true;
        int skip = 0;

        if (c == 0x4F || c == 0x50)
            e.value = u8();
        else if (c >= 0x51 && c <= 0x54)
        {
            e.address = u8();
            e.value = u8();
        }
        else if (c == 0x61)
        {
            samples += u16();
            emit = false;
        }
        else if (c == 0x62 || c == 0x63)
        {
            samples += c == 0x62 ? 735 : 882; // one 60 Hz / 50 Hz frame
            emit = false;
        }
        else if (c == 0x66)
        {
            f.endReached = true;
            emit = false;
        }
        else if (c >= 0x70 && c <= 0x7F)
        {
            samples += (c & 0x0F) + 1u;
            emit = false;
        }
        else if (c >= 0x80 && c <= 0x8F)
        {
            // YM2612 DAC write from the bank, then wait n samples (the event keeps the time before).
            e.address = 0x2A;
            e.value = f.readType0Byte();
            samples += c & 0x0Fu;
        }
        else if (c == 0x90)
        {
            e.streamId = u8();
            e.chipType = u8();
            e.port = u8();
            e.command = u8();
        }
        else if (c == 0x91)
        {
            e.streamId = u8();
            e.bankType = u8();
            e.stepSize = u8();
            e.stepBase = u8();
        }
        else if (c == 0x92)
        {
            e.streamId = u8();
            e.frequency = u32();
        }
        else if (c == 0x93)
        {
            e.streamId = u8();
            e.dataStart = u32();
            e.lengthMode = u8();
            e.dataLength = u32();
        }
        else if (c == 0x94)
            e.streamId = u8();
        else if (c == 0x95)
        {
            e.streamId = u8();
            e.blockId = u16();
            e.lengthMode = u8();
        }
        else if (c == 0xE0)
        {
            e.bankOffset = u32();
            f.setType0Position(e.bankOffset);
        }
        else
        {
            emit = false;
            if (isSkippedCommand(c, skip))
                for (int i = 0; i < skip; ++i)
                    u8();
        }

        if (!emit)
            continue;
        if (out == nullptr)
            ++written;
        else if (written < capacity)
        {
            out->push_back(e);
            ++written;
        }
    }

    const double total = double(samples) / LOG_RATE;
    totalLength = total;
    // The loop point was passed unless the compile stopped before it (every log without a loop).
    const bool loopPassed = f.readPosition >= loopPosition;
    unloopedLength = loopPassed ? 0.0 : total;
    loopedLength = loopPassed ? total : 0.0;

    // A loop point inside an operand (or past the data) restarts the whole tune.
    loopEventIndex = loopFound ? loopIndex : 0;
    loopTime = loopFound ? double(loopSamples) / LOG_RATE : 0.0;
    // A loop of zero length would jump for ever without time passing: play it as no loop. That
    // includes a header declaring 0 loop samples (some trackers write a stray loop offset with it).
    looping = f.getInfo().hasLoop && f.getInfo().loopSamples != 0 && totalLength > loopTime;
    if (!looping)
    {
        unloopedLength = total;
        loopedLength = 0.0;
    }
    return written;
}

const VgmEvent* VgmPlayer::nextEvent() noexcept
{
    for (;;)
    {
        if (eventIndex < eventCount && position >= events[eventIndex].time)
        {
            const VgmEvent* e = &events[eventIndex++];
            if (seeking && position >= seekTarget)
                seeking = false;
            return e;
        }

        if (eventIndex >= eventCount && position >= totalLength)
        {
            if (!looping)
            {
                // The end of the log, trailing wait included. The position stays here.
                finished = true;
                seeking = false;
                return nullptr;
            }
            // Back to the loop point's own time, keeping the overshoot: each pass lasts exactly
            // the loop's length.
            const double loopLength = totalLength - loopTime;
            position = loopTime + std::fmod(position - totalLength, loopLength);
            eventIndex = loopEventIndex;
            ++loopCount;
            continue;
        }

        if (seeking)
        {
            // Fast-forward straight to the next event or the target instead of sample by sample:
            // the same events are applied in the same order, without a long stall.
            const double next = eventIndex < eventCount ? events[eventIndex].time : totalLength;
            position = std::max(position, std::min(next, seekTarget));
            if (position >= seekTarget)
                seeking = false;
            continue;
        }

        position += stepSeconds();
        return nullptr;
    }
}

void VgmPlayer::seek(double seconds) noexcept
{
    if (!(seconds < totalLength))
        return;
    seeking = true;
    eventIndex = 0;
    position = 0.0;
    seekTarget = std::max(0.0, seconds);
}

void VgmPlayer::rewind() noexcept
{
    eventIndex = 0;
    position = 0.0;
    finished = false;
    seeking = false;
    loopCount = 0;
}

DataBank* VgmPlayer::streamBlock(const DacStream& stream) noexcept
{
    auto& blocks = file->getType0Blocks();
    return stream.blockId < blocks.size() ? blocks[stream.blockId].get() : nullptr;
}

void VgmPlayer::applyStreamEvent(const VgmEvent& e) noexcept
{
    if (e.type == 0x90)
    {
        if (!streamCreated[e.streamId])
        {
            streamCreated[e.streamId] = true;
            streams[e.streamId] = {};
            createdStreams[size_t(createdStreamCount++)] = e.streamId;
        }
        return;
    }
    if (e.type < 0x91 || e.type > 0x95 || !streamCreated[e.streamId])
        return;

    DacStream& s = streams[e.streamId];
    switch (e.type)
    {
    case 0x91:
        s.stepSize = e.stepSize;
        break;
    case 0x92:
        s.frequency = e.frequency;
        break;
    case 0x93:
        if (DataBank* block = streamBlock(s))
        {
            s.active = true;
            s.nextTime = position;
            block->readPosition = e.dataStart;
        }
        break;
    case 0x94:
        s.active = false;
        break;
    case 0x95:
    {
        DacStream probe = s;
        probe.blockId = uint8_t(e.blockId & 0xFF);
        if (DataBank* block = streamBlock(probe))
        {
            s.blockId = probe.blockId;
            s.active = true;
            s.nextTime = position;
            block->readPosition = 0;
        }
        break;
    }
    default:
        break;
    }
}

bool VgmPlayer::playStreams(int& dacByte) noexcept
{
    bool played = false;
    for (int k = 0; k < createdStreamCount; ++k)
    {
        DacStream& s = streams[createdStreams[size_t(k)]];
        if (!s.active || position < s.nextTime)
            continue;
        DataBank* block = streamBlock(s);
        // The last byte of a block is never played (positions 0 to size − 2).
        if (block == nullptr || uint64_t(block->readPosition) + 1 >= block->size())
            continue;
        dacByte = block->data[block->readPosition];
        block->readPosition += s.stepSize;
        // Frequency 0 plays one byte and then waits for ever.
        s.nextTime += s.frequency != 0 ? 1.0 / s.frequency : std::numeric_limits<double>::infinity();
        played = true;
    }
    return played;
}
