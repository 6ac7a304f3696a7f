#pragma once

#include "engine/DacStream.h"
#include "engine/VgmEvent.h"
#include "engine/VgmFile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/**
    A loaded tune: the log compiled once into timed events, and the play state that delivers them.

    Compilation (on the loading thread) turns waits into event times and does the data-bank reads
    of the DAC commands, so playing only compares one double per internal sample when nothing is
    due. Positions are log-time seconds: the chip rate, the log rate and the speed may change at
    any moment without touching the events.

    Time keeping: the tune lasts `totalLength`, the time of the end of the log including the wait
    after the last command. A looping tune jumps back to the loop point's own log time when the
    position reaches `totalLength`, keeping the overshoot, so every pass lasts exactly the loop's
    length. A log whose loop point is not on a command boundary restarts from the top; a loop of
    zero length plays as no loop.

    Threads: compiled facts (events, lengths, loopEventIndex) never change after construction.
    The play state is owned by whoever renders (the engine keeps it behind its render lock).
*/
class VgmPlayer
{
public:
    /** Takes the loaded file and compiles it. */
    explicit VgmPlayer(std::unique_ptr<VgmFile> file);

    VgmPlayer(const VgmPlayer&) = delete;
    VgmPlayer& operator=(const VgmPlayer&) = delete;

    /**
        The next due event, or null after moving the position on by one internal sample of log
        time. While seeking it fast-forwards inside this call, so callers only see real events.
    */
    const VgmEvent* nextEvent() noexcept;

    /**
        One internal sample of interpretation: applies every due event to the chips, then plays
        the DAC streams. `FmChip` needs `dacValue` and a `writeYM2612Register(fm, port, address,
        data)` found by argument-dependent lookup; `PsgChip` needs `writeData` and `writeStereo`.
    */
    template <typename FmChip, typename PsgChip> void step(FmChip& fm, PsgChip& psg) noexcept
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
        int dacByte = 0;
        if (playStreams(dacByte))
            fm.dacValue = dacByte;
    }

    /** Starts fast-forwarding from the top to `seconds`; a target at or past the end does nothing. */
    void seek(double seconds) noexcept;

    /** Back to the top: position 0, not finished, loop count 0. */
    void rewind() noexcept;

    /** Log time one internal sample lasts, in seconds. */
    double stepSeconds() const noexcept { return speed * rateRatio / internalRate; }

    // ---- Compiled facts --------------------------------------------------------------------------
    std::unique_ptr<VgmFile> file;
    std::vector<VgmEvent> events; // exactly eventCount entries
    uint32_t eventCount = 0;
    uint32_t loopEventIndex = 0; // first event at or after the loop point
    double loopTime = 0.0;       // log time of the loop point, seconds
    double unloopedLength = 0.0;
    double loopedLength = 0.0;
    double totalLength = 0.0; // time of the end of the log, seconds

    // ---- Play state ------------------------------------------------------------------------------
    double internalRate = 53266.0; // internal chip samples per second
    double rateRatio = 1.0;        // log rate ÷ 44100
    double speed = 1.0;            // tempo factor
    double position = 0.0;         // log time, seconds
    uint32_t eventIndex = 0;       // next event to deliver
    bool looping = false;
    uint32_t loopCount = 0; // jumps back to the loop point so far
    bool finished = false;  // a log without loop reached its end
    bool seeking = false;
    double seekTarget = 0.0;

    /** Stream IDs are 8 bits: every possible stream exists up front so playing never allocates. */
    std::array<DacStream, 256> streams{};
    std::array<bool, 256> streamCreated{};
    std::array<uint8_t, 256> createdStreams{}; // IDs in creation order
    int createdStreamCount = 0;

private:
    /** One compile pass; counts events when `out` is null, else writes at most `capacity`. */
    uint32_t compilePass(std::vector<VgmEvent>* out, uint32_t capacity);
    void applyStreamEvent(const VgmEvent& e) noexcept;
    /** Plays at most one byte per active stream; true with the last byte played. */
    bool playStreams(int& dacByte) noexcept;
    DataBank* streamBlock(const DacStream& stream) noexcept;
};
