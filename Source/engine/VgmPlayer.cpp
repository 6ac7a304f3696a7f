#include "engine/VgmPlayer.h"

#include "engine/VgmCommands.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double LOG_RATE = 44100.0; // log samples per second of log time
} // namespace

VgmPlayer::VgmPlayer(std::unique_ptr<VgmFile> loaded) : file(std::move(loaded))
{
    compile();
    restartAtTop();
}

VgmPlayer::VgmPlayer(const VgmPlayer& compiled, bool)
    : file(compiled.file), eventCount(compiled.eventCount), loopEventIndex(compiled.loopEventIndex),
      loopTime(compiled.loopTime), unloopedLength(compiled.unloopedLength), loopedLength(compiled.loopedLength),
      totalLength(compiled.totalLength), looping(compiled.looping), internalRate(compiled.internalRate),
      rateRatio(compiled.rateRatio), commands(compiled.commands), numCommands(compiled.numCommands),
      type0Bank(compiled.type0Bank), loopCursor(compiled.loopCursor)
{
    restartAtTop();
}

std::unique_ptr<VgmPlayer> VgmPlayer::makeTwin() const
{
    return std::unique_ptr<VgmPlayer>(new VgmPlayer(*this, true));
}

uint8_t VgmPlayer::commandByte(Cursor& c) const noexcept
{
    // Past the end of the command bytes every read is the end command; the offset still moves on.
    const uint32_t at = c.offset++;
    return at < numCommands ? commands[at] : vgm::END_OF_DATA;
}

VgmPlayer::Decoded VgmPlayer::decodeOne(Cursor& c, VgmEvent& e) const noexcept
{
    auto u8 = [&] { return commandByte(c); };
    auto u16 = [&]
    {
        const uint32_t lo = u8();
        return uint16_t(lo | uint32_t(u8()) << 8);
    };
    auto u32 = [&]
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(u8()) << (8 * i);
        return v;
    };

    e = VgmEvent{};
    e.time = double(c.samples) / LOG_RATE;
    const uint8_t command = u8();
    e.type = command;

    switch (command)
    {
    case 0x4F:
    case 0x50:
        e.value = u8();
        return Decoded::event;
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
        e.address = u8();
        e.value = u8();
        return Decoded::event;
    case 0x61:
        c.samples += u16();
        return Decoded::nothing;
    case 0x62:
        c.samples += 735; // one 60 Hz frame
        return Decoded::nothing;
    case 0x63:
        c.samples += 882; // one 50 Hz frame
        return Decoded::nothing;
    case vgm::END_OF_DATA:
        return Decoded::end;
    case 0x90:
        e.streamId = u8();
        e.chipType = u8();
        e.port = u8();
        e.command = u8();
        return Decoded::event;
    case 0x91:
        e.streamId = u8();
        e.bankType = u8();
        e.stepSize = u8();
        e.stepBase = u8();
        return Decoded::event;
    case 0x92:
        e.streamId = u8();
        e.frequency = u32();
        return Decoded::event;
    case 0x93:
        e.streamId = u8();
        e.dataStart = u32();
        e.lengthMode = u8();
        e.dataLength = u32();
        return Decoded::event;
    case 0x94:
        e.streamId = u8();
        return Decoded::event;
    case 0x95:
        e.streamId = u8();
        e.blockId = u16();
        e.lengthMode = u8();
        return Decoded::event;
    case 0xE0:
        e.bankOffset = u32();
        c.bankPosition = e.bankOffset;
        return Decoded::event;
    default:
        break;
    }

    if (command >= 0x70 && command <= 0x7F)
    {
        c.samples += (command & 0x0Fu) + 1u;
        return Decoded::nothing;
    }
    if (command >= 0x80 && command <= 0x8F)
    {
        // YM2612 DAC write from the bank, then wait n samples (the event keeps the time before).
        e.address = 0x2A;
        if (type0Bank != nullptr && c.bankPosition < type0Bank->size())
            e.value = type0Bank->data[c.bankPosition++];
        c.samples += command & 0x0Fu;
        return Decoded::event;
    }
    // Other chips' commands and reserved ones: skip their operands.
    c.offset += vgm::OPERAND_LENGTH[command];
    return Decoded::nothing;
}

bool VgmPlayer::decodeNext(Cursor& c, VgmEvent& e) const noexcept
{
    for (;;)
    {
        const auto decoded = decodeOne(c, e);
        if (decoded == Decoded::event)
            return true;
        if (decoded == Decoded::end)
            return false;
    }
}

void VgmPlayer::compile()
{
    const auto& commandBytes = file->getCommands();
    commands = commandBytes.data();
    numCommands = uint32_t(std::min<size_t>(commandBytes.size(), std::numeric_limits<uint32_t>::max()));
    type0Bank = file->getBank(0);

    const uint32_t loopPosition = file->getLoopPosition();
    Cursor c;
    uint32_t count = 0;
    bool loopFound = false;
    writesYm2612 = false;
    VgmEvent scratch;

    // Reads on past the last event through the trailing waits: the tune ends at the end command.
    for (;;)
    {
        if (!loopFound && c.offset == loopPosition)
        {
            loopFound = true;
            loopCursor = c;
            loopEventIndex = count;
        }
        const auto decoded = decodeOne(c, scratch);
        if (decoded == Decoded::end)
            break;
        if (decoded == Decoded::event)
        {
            ++count;
            writesYm2612 = writesYm2612 || (scratch.type != 0x4F && scratch.type != 0x50);
        }
    }
    eventCount = count;

    const double total = double(c.samples) / LOG_RATE;
    totalLength = total;
    if (!loopFound)
    {
        // A loop point inside an operand (or past the data) restarts the whole tune.
        loopCursor = Cursor{};
        loopEventIndex = 0;
    }
    loopTime = double(loopCursor.samples) / LOG_RATE;
    // The loop point was passed unless the walk stopped before it (every log without a loop).
    const bool loopPassed = c.offset >= loopPosition;
    // A loop of zero length would jump for ever without time passing: play it as no loop. That
    // includes a header declaring 0 loop samples (some trackers write a stray loop offset with it).
    looping = file->getInfo().hasLoop && file->getInfo().loopSamples != 0 && totalLength > loopTime;
    unloopedLength = looping && loopPassed ? 0.0 : total;
    loopedLength = looping && loopPassed ? total : 0.0;
}

std::vector<VgmEvent> VgmPlayer::listEvents() const
{
    std::vector<VgmEvent> list;
    list.reserve(eventCount);
    forEachEvent([&list](const VgmEvent& e, uint32_t) { list.push_back(e); });
    return list;
}

void VgmPlayer::restartAtTop() noexcept
{
    cursor = Cursor{};
    hasPending = decodeNext(cursor, pending);
    eventIndex = 0;
    position = 0.0;
    resetStreams();
}

void VgmPlayer::resetStreams() noexcept
{
    streams.fill({});
    streamCreated.fill(false);
    createdStreamCount = 0;
}

const VgmEvent* VgmPlayer::nextEventOrStep() noexcept
{
    for (;;)
    {
        if (hasPending && position >= pending.time)
        {
            delivered = pending;
            ++eventIndex;
            hasPending = decodeNext(cursor, pending);
            if (seeking && position >= seekTarget)
                seeking = false;
            return &delivered;
        }

        if (!hasPending && position >= totalLength)
        {
            if (!looping)
            {
                // The end of the log, trailing wait included. The position stays here.
                finished = true;
                seeking = false;
                return nullptr;
            }
            // Back to the loop point's own time, keeping the overshoot: each pass lasts exactly
            // the loop's length. Streams playing across the loop point move with the position.
            const double loopLength = totalLength - loopTime;
            const double before = position;
            position = loopTime + std::fmod(position - totalLength, loopLength);
            for (int k = 0; k < createdStreamCount; ++k)
                streams[createdStreams[size_t(k)]].nextTime += position - before;
            cursor = loopCursor;
            hasPending = decodeNext(cursor, pending);
            eventIndex = loopEventIndex;
            ++loopCount;
            continue;
        }

        if (seeking)
        {
            // Fast-forward straight to the next event or the target instead of sample by sample:
            // the same events are applied in the same order, without a long stall.
            const double next = hasPending ? pending.time : totalLength;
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
    restartAtTop();
    finished = false;
    seeking = true;
    seekTarget = std::max(0.0, seconds);
}

void VgmPlayer::rewind() noexcept
{
    restartAtTop();
    finished = false;
    seeking = false;
    loopCount = 0;
}

void VgmPlayer::takeSeekResult(const VgmPlayer& twin) noexcept
{
    position = twin.position;
    eventIndex = twin.eventIndex;
    finished = twin.finished;
    seeking = twin.seeking;
    seekTarget = twin.seekTarget;
    cursor = twin.cursor;
    pending = twin.pending;
    hasPending = twin.hasPending;
    streams = twin.streams;
    streamCreated = twin.streamCreated;
    createdStreams = twin.createdStreams;
    createdStreamCount = twin.createdStreamCount;
}

const DataBank* VgmPlayer::streamBlock(const DacStream& stream) const noexcept
{
    const auto& blocks = file->getType0Blocks();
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
        if (streamBlock(s) != nullptr)
        {
            s.active = true;
            s.nextTime = position;
            s.readPosition = e.dataStart;
        }
        break;
    case 0x94:
        s.active = false;
        break;
    case 0x95:
    {
        DacStream probe = s;
        probe.blockId = e.blockId;
        if (streamBlock(probe) != nullptr)
        {
            s.blockId = probe.blockId;
            s.active = true;
            s.nextTime = position;
            s.readPosition = 0;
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
        const DataBank* block = streamBlock(s);
        // The last byte of a block is never played (positions 0 to size − 2).
        if (block == nullptr || uint64_t(s.readPosition) + 1 >= block->size())
            continue;
        dacByte = block->data[s.readPosition];
        s.readPosition += s.stepSize;
        // Frequency 0 plays one byte and then waits for ever.
        s.nextTime += s.frequency != 0 ? 1.0 / s.frequency : std::numeric_limits<double>::infinity();
        played = true;
    }
    return played;
}

void VgmPlayer::catchUpStreams() noexcept
{
    // A fast-forward starts streams without playing them: each one skips the bytes it would have
    // played up to the target (one per 1 ÷ frequency of log time), so that it goes on from the
    // target instead of racing through the missed bytes from its first one.
    for (int k = 0; k < createdStreamCount; ++k)
    {
        DacStream& s = streams[createdStreams[size_t(k)]];
        const DataBank* block = streamBlock(s);
        if (!s.active || block == nullptr || !(s.nextTime <= seekTarget))
            continue;
        const double due = s.frequency != 0 ? std::floor((seekTarget - s.nextTime) * s.frequency) + 1.0 : 1.0;
        const uint64_t endOfBlock = block->size() > 0 ? block->size() - 1u : 0u; // never played (see playStreams)
        const uint64_t wanted = uint64_t(s.readPosition) + uint64_t(due) * s.stepSize;
        s.readPosition = uint32_t(std::min(wanted, std::max<uint64_t>(endOfBlock, s.readPosition)));
        s.nextTime += s.frequency != 0 ? due / s.frequency : std::numeric_limits<double>::infinity();
    }
}
