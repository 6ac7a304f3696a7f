#pragma once

#include "engine/DacStream.h"
#include "engine/VgmEvent.h"
#include "engine/VgmFile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/**
    A loaded tune: the log checked once at load, and the play state that delivers its events.

    The command bytes themselves are the event list: loading walks them once to find the lengths,
    the loop point and the event count, and playing decodes one command at a time, just ahead of
    its time. A compiled tune therefore costs a few hundred bytes beyond the command bytes the
    `VgmFile` already holds, however long the log. Waits become event times and the DAC commands
    read their bank byte as they are decoded. Positions are log-time seconds: the chip rate, the
    log rate and the speed may change at any moment.

    Time keeping: the tune lasts `totalLength`, the time of the end of the log including the wait
    after the last command. A looping tune jumps back to the loop point's own log time when the
    position reaches `totalLength`, keeping the overshoot, so every pass lasts exactly the loop's
    length; playing DAC streams move with the position. A log whose loop point is not on a command
    boundary restarts from the top; a loop of zero length plays as no loop.

    Threads: the file and the compiled facts never change after construction (the DAC streams keep
    their read positions here, not in the file), so a twin (`makeTwin`) can replay the same log on
    another thread while this one plays. The play state belongs to whoever renders.
*/
class VgmPlayer
{
public:
    /** Takes the loaded file and compiles it. */
    explicit VgmPlayer(std::unique_ptr<VgmFile> file);

    VgmPlayer(const VgmPlayer&) = delete;
    VgmPlayer& operator=(const VgmPlayer&) = delete;

    /** A second player over the same file and compiled facts, at the top, with this one's rates. */
    std::unique_ptr<VgmPlayer> makeTwin() const;

    /**
        The next due event, or null after moving the position on by one internal sample of log
        time. While seeking it fast-forwards inside this call, so callers only see real events.
        The event stays valid until the next call.
    */
    const VgmEvent* nextEvent() noexcept
    {
        // Most samples have no event due and no loop, end or seek to see to: the position moves on.
        if (hasPending && position < pending.time && !seeking)
        {
            position += stepSeconds();
            return nullptr;
        }
        return nextEventOrStep();
    }

    /**
        One internal sample of interpretation: applies every due event to the chips, then plays
        the DAC streams. `FmChip` needs `dacValue` and a `writeYM2612Register(fm, port, address,
        data)` found by argument-dependent lookup; `PsgChip` needs `writeData` and `writeStereo`.
        A step that ends a seek also moves the DAC streams to where they would be at the target.
    */
    template <typename FmChip, typename PsgChip> void step(FmChip& fm, PsgChip& psg) noexcept
    {
        const bool wasSeeking = seeking;
        applyDueEvents(fm, psg);
        if (wasSeeking)
            catchUpStreams();
        int dacByte = 0;
        if (createdStreamCount != 0 && playStreams(dacByte))
            fm.dacValue = dacByte;
    }

    /** A whole seek without playing: every event up to the target, then the streams caught up. */
    template <typename FmChip, typename PsgChip> void fastForward(FmChip& fm, PsgChip& psg) noexcept
    {
        applyDueEvents(fm, psg);
        catchUpStreams();
    }

    /**
        Starts fast-forwarding from the top to `seconds` (the DAC streams start over too); a target
        at or past the end does nothing. A target before the end clears the end flag (the tune plays
        on from there); the loop count is kept.
    */
    void seek(double seconds) noexcept;

    /** Back to the top: position 0, not finished, loop count 0, no stream playing. */
    void rewind() noexcept;

    /**
        Takes the outcome of a seek made by a twin: position, next event, end flag, seek fields and
        streams. The loop count stays (a seek keeps it); rates and speed stay this player's.
    */
    void takeSeekResult(const VgmPlayer& twin) noexcept;

    /** Log time one internal sample lasts, in seconds. */
    double stepSeconds() const noexcept { return speed * rateRatio / internalRate; }

    /** Every event of one pass through the log, in order (for tests and tools; allocates). */
    std::vector<VgmEvent> listEvents() const;

    /** Calls visit(event, index) for every event of one pass, in order, decoding one at a time. */
    template <typename Visit> void forEachEvent(Visit&& visit) const
    {
        Cursor at;
        VgmEvent event;
        for (uint32_t index = 0; decodeNext(at, event); ++index)
            visit(event, index);
    }

    // ---- Compiled facts --------------------------------------------------------------------------
    std::shared_ptr<VgmFile> file; // shared with twins; nothing changes it after compiling
    uint32_t eventCount = 0;       // events in one pass
    uint32_t loopEventIndex = 0;   // first event at or after the loop point
    double loopTime = 0.0;         // log time of the loop point, seconds
    double unloopedLength = 0.0;
    double loopedLength = 0.0;
    double totalLength = 0.0; // time of the end of the log, seconds
    bool looping = false;
    bool writesYm2612 = false; // some event is not an SN76489 write (a Master System log has none)

    // ---- Play state ------------------------------------------------------------------------------
    double internalRate = 53266.0; // internal chip samples per second
    double rateRatio = 1.0;        // log rate ÷ 44100
    double speed = 1.0;            // tempo factor
    double position = 0.0;         // log time, seconds
    uint32_t eventIndex = 0;       // events delivered in this pass (the next event's index)
    uint32_t loopCount = 0;        // jumps back to the loop point so far
    bool finished = false;         // a log without loop reached its end
    bool seeking = false;
    double seekTarget = 0.0;

    /** Stream IDs are 8 bits: every possible stream exists up front so playing never allocates. */
    std::array<DacStream, 256> streams{};
    std::array<bool, 256> streamCreated{};
    std::array<uint8_t, 256> createdStreams{}; // IDs in creation order
    int createdStreamCount = 0;

private:
    /** Where decoding stands: the next command byte, the log samples before it, the type-0 bank cursor. */
    struct Cursor
    {
        uint32_t offset = 0;
        uint64_t samples = 0;
        uint32_t bankPosition = 0;
    };
    enum class Decoded
    {
        event,
        nothing, // a wait or a command without an event
        end,
    };

    VgmPlayer(const VgmPlayer& compiled, bool twin);
    void compile();
    Decoded decodeOne(Cursor& cursor, VgmEvent& out) const noexcept;
    bool decodeNext(Cursor& cursor, VgmEvent& out) const noexcept;
    uint8_t commandByte(Cursor& cursor) const noexcept;
    void restartAtTop() noexcept;
    /** nextEvent() past its common case: delivers the due event, loops, ends, fast-forwards or steps. */
    const VgmEvent* nextEventOrStep() noexcept;
    void resetStreams() noexcept;

    template <typename FmChip, typename PsgChip> void applyDueEvents(FmChip& fm, PsgChip& psg) noexcept
    {
        while (const VgmEvent* e = nextEvent())
        {
            switch (e->type)
            {
            case 0x4F:
                psg.writeStereo(e->value);
                break;
            case 0x50:
                psg.writeData(e->value);
                break;
            case 0x52:
                writeYM2612Register(fm, uint8_t(0), e->address, e->value);
                break;
            case 0x53:
                writeYM2612Register(fm, uint8_t(1), e->address, e->value);
                break;
            default:
                if ((e->type & 0xF0) == 0x80)
                    fm.dacValue = e->value;
                else
                    applyStreamEvent(*e);
                break;
            }
        }
    }

    void applyStreamEvent(const VgmEvent& e) noexcept;
    /** Plays at most one byte per active stream; true with the last byte played. */
    bool playStreams(int& dacByte) noexcept;
    /** After a seek: each playing stream skips the bytes due before the target. */
    void catchUpStreams() noexcept;
    const DataBank* streamBlock(const DacStream& stream) const noexcept;

    // Compiled: the command bytes and the type-0 bank, and where a loop pass starts decoding.
    const uint8_t* commands = nullptr;
    uint32_t numCommands = 0;
    const DataBank* type0Bank = nullptr;
    Cursor loopCursor;

    // Decoding ahead of play: the next event (when hasPending) and the cursor after it.
    Cursor cursor;
    VgmEvent pending;
    bool hasPending = false;
    VgmEvent delivered; // the event nextEvent() returned last
};
