#pragma once

// One YM2612 channel: four operators, the frequency registers, algorithm routing with operator 1
// feedback, and the clipped, panned channel sample.

#include "chips/FMOperator.h"

#include <cstdint>

class FMChannel
{
public:
    explicit FMChannel(int index);
    FMChannel(const FMChannel&) = delete;
    FMChannel& operator=(const FMChannel&) = delete;

    /** Operators 1-4 at indexes 0-3 (the order of the algorithm diagrams); nullptr for any other index. */
    FMOperator* getOperator(int index) noexcept;
    const FMOperator* getOperator(int index) const noexcept;

    /** 0xA4-0xA6 data: block = bits 3-5, fnum bits 8-10 = bits 0-2, effective at once (no latch). */
    void setFrequencyHigh(uint8_t data) noexcept;

    /** 0x27 bits 6-7 (channel index 2 only): operators 1-3 use their own fnum/block while set. */
    void setSpecialModeEnabled(bool enabled) noexcept;

    /** Restores the reset values of the channel and its operators (operator phases are kept). */
    void reset() noexcept;

    /** The per-sample sequence of operators 1, 2, 3, 4 in that order, with the envelope-tick flag, the
        chip's envelope tick counter and the LFO step from before this sample's LFO update. */
    void tick(bool envelopeTick, int egCounter, int lfoStep) noexcept;

    /** Operator outputs through the algorithm, then `output`, `outputLeft` and `outputRight`, with the
        LFO step after this sample's update. */
    void compute(int lfoStep) noexcept;

    int index = 0; // 0-5, fixed

    // Register-driven parameters.
    int fnum = 0;      // 11-bit frequency number
    int block = 0;     // 0-7
    int feedback = 0;  // FB 0-7, operator 1 self-modulation
    int algorithm = 0; // 0-7
    int ams = 0;       // AM sensitivity 0-3
    int fms = 0;       // PM sensitivity 0-7
    bool leftEnabled = true;
    bool rightEnabled = true;
    bool specialMode = false; // per-operator frequencies (channel index 2)

    // Runtime state.
    int output = 0;                   // 4 * sum of carriers, clipped to -32767..32767
    int outputLeft = 0;               // output where the pan bit is set, else 0
    int outputRight = 0;              // as outputLeft
    int feedbackHistory[2] = {0, 0};  // the last two outputs of operator 1, older first

private:
    FMOperator operators[4];
};
