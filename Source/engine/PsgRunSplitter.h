#pragma once

#include "chips/SN76489Chip.h"

#include <cstdint>

/**
    Stands in for the SN76489 while a player steps one internal sample at a time, so that the chip
    renders whole runs between the log's PSG writes: before a write lands on sample `n`, the samples
    since the last write are rendered in one call of renderRun(begin, end), [begin, end) counted
    from the start of the block. finish(count) renders the rest of a block of count samples.
*/
template <typename RenderRun> class PsgRunSplitter
{
public:
    PsgRunSplitter(SN76489Chip& psgChip, RenderRun renderRunOfSamples) noexcept
        : chip(psgChip), renderRun(renderRunOfSamples)
    {
    }

    /** The sample that the writes from now on land on: the player steps before it renders. */
    void setSample(uint32_t index) noexcept { sample = index; }

    void writeData(uint8_t data) noexcept
    {
        catchUp();
        chip.writeData(data);
    }

    void writeStereo(uint8_t data) noexcept
    {
        catchUp();
        chip.writeStereo(data);
    }

    /** Renders the run up to the current sample now (the chip is about to be reset). */
    void flush() noexcept { catchUp(); }

    void finish(uint32_t count) noexcept
    {
        sample = count;
        catchUp();
    }

private:
    void catchUp() noexcept
    {
        if (rendered < sample)
            renderRun(rendered, sample);
        rendered = sample;
    }

    SN76489Chip& chip;
    RenderRun renderRun;
    uint32_t sample = 0;
    uint32_t rendered = 0;
};
