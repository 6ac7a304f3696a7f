#pragma once

#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"

#include <cstdint>

/**
    Stands in for the YM2612 while a player steps one internal sample at a time, so that the chip
    renders whole runs between the log's register writes: before a write lands on sample `n`, the
    samples since the last write are rendered in one call of renderRun(begin, end, dacValues),
    [begin, end) counted from the start of the block, dacValues pointing at sample `begin`'s DAC byte.
    The player's DAC bytes do not end a run (a log streams one every few samples): after each
    sample's step, sampleStepped() files the byte the player left in `dacValue` for that sample.
    finish(count) renders the rest of a block of count samples and leaves the chip's dacValue as the
    player left it, as if the player had written to the chip itself.
*/
template <typename RenderRun> class YmRunSplitter
{
public:
    /** dacBytes: room for one int per sample of the block. */
    YmRunSplitter(YM2612Chip& fmChip, int* dacBytes, RenderRun renderRunOfSamples) noexcept
        : dacValue(fmChip.dacValue), chip(fmChip), dacValues(dacBytes), renderRun(renderRunOfSamples)
    {
    }

    /** The DAC byte as the player writes it (VgmPlayer::step), the chip's own at the start. */
    int dacValue;

    /** The sample that the writes from now on land on: the player steps before it renders. */
    void setSample(uint32_t index) noexcept { sample = index; }

    /** After the player's step of the current sample: that sample plays the DAC byte as it stands. */
    void sampleStepped() noexcept { dacValues[sample] = dacValue; }

    /** Brings the chip up to the current sample (the pending run rendered, the DAC byte in place):
        it is about to be reset or swapped. Call resync() once that is done. */
    void flush() noexcept
    {
        catchUp();
        chip.dacValue = dacValue;
    }

    /** Takes the chip's DAC byte again after it was reset or replaced. */
    void resync() noexcept { dacValue = chip.dacValue; }

    void finish(uint32_t count) noexcept
    {
        sample = count;
        flush();
    }

    /** A register write reaches the chip after the samples before it are rendered. */
    friend void writeYM2612Register(YmRunSplitter& fm, uint8_t port, uint8_t address, uint8_t data) noexcept
    {
        // The decoder leaves the DAC data register alone (the DAC byte arrives through dacValue; the
        // register tests hold it to that), so a write to it, which some logs make every few samples,
        // changes nothing and does not end the run.
        if (address == dacDataRegister)
            return;
        fm.catchUp();
        writeYM2612Register(fm.chip, port, address, data);
    }

private:
    static constexpr uint8_t dacDataRegister = 0x2A;

    void catchUp() noexcept
    {
        if (rendered < sample)
            renderRun(rendered, sample, dacValues + rendered);
        rendered = sample;
    }

    YM2612Chip& chip;
    int* dacValues;
    RenderRun renderRun;
    uint32_t sample = 0;
    uint32_t rendered = 0;
};
