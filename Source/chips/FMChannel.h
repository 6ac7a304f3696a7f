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

    /** Says that a frequency input changed: the channel's fnum, block, FMS or specialMode, an operator's
        detune, multiple, keyScale, fnum or block, or the LFO's vibrato position while FMS is not 0. The
        operators' phase increments and rate scaling are derived again before the next sample; until then
        they are those of the old inputs. */
    void frequencyInputsChanged() noexcept { frequencyStale = true; }

    /** Restores the reset values of the channel and its operators (operator phases are kept). */
    void reset() noexcept;

    /** Copies what reset() restores (everything but the operator phases) from another channel. */
    void copyResetStateFrom(const FMChannel& other) noexcept;

    /** The per-sample sequence of operators 1, 2, 3, 4 in that order, with the envelope-tick flag, the
        chip's envelope tick counter and the LFO step from before this sample's LFO update. */
    void tick(bool envelopeTick, int egCounter, int lfoStep) noexcept;

    /** Operator outputs through the algorithm, then `output`, with the LFO step after this sample's update. */
    void compute(int lfoStep) noexcept;

    /** tick() followed by compute(), interleaved per operator: an operator's tick touches only that
        operator, so each operator can step and then produce its output while its state is at hand. The LFO
        after this sample's update comes as FMOperator::amDepth() of it, shared by the six channels. Inlined
        into the chip's channel loop with its algorithm paths: as a call per channel and sample it cost the
        saving and restoring of six registers each time. */
    YM2612_ALWAYS_INLINE void tickAndCompute(bool envelopeTick, int egCounter, int lfoStepBefore,
                                             int amDepthAfter) noexcept;

    int index = 0; // 0-5, fixed

    // Register-driven parameters. The frequency inputs (fnum, block, fms, specialMode) feed values the
    // operators cache: code that writes them other than through writeYM2612Register or the setters must
    // call frequencyInputsChanged() afterwards.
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
    int output = 0;                  // 4 * sum of carriers, clipped to -32767..32767
    int feedbackHistory[2] = {0, 0}; // the last two outputs of operator 1, older first

    /** `output` where the left pan bit is set, else 0. Worked out when asked (the output stage pans the
        six channels itself), so that the per-sample path does not store it. */
    int outputLeft() const noexcept { return leftEnabled ? output : 0; }
    /** As outputLeft(), for the right pan bit. */
    int outputRight() const noexcept { return rightEnabled ? output : 0; }

private:
    /** How the four operators of an algorithm connect. For operators 2-4, a mask of the earlier operators
        (bit 0 = operator 1, bit 1 = operator 2, bit 2 = operator 3) whose outputs are summed and halved
        into its phase-modulation input; `carriers` is the mask (bit 3 = operator 4) of the operators heard. */
    struct AlgorithmRouting
    {
        uint8_t op2From, op3From, op4From, carriers;
    };

    // clang-format off
    static constexpr AlgorithmRouting ALGORITHM_ROUTING[8] = {
        //  op2    op3    op4    carriers
        {   0b001, 0b010, 0b100, 0b1000 },   // 0: 1 > 2 > 3 > 4
        {   0b000, 0b011, 0b100, 0b1000 },   // 1: (1 + 2) > 3 > 4
        {   0b000, 0b010, 0b101, 0b1000 },   // 2: (1 + (2 > 3)) > 4
        {   0b001, 0b000, 0b110, 0b1000 },   // 3: ((1 > 2) + 3) > 4
        {   0b001, 0b000, 0b100, 0b1010 },   // 4: (1 > 2) + (3 > 4)
        {   0b001, 0b001, 0b001, 0b1110 },   // 5: 1 > (2, 3, 4)
        {   0b001, 0b000, 0b000, 0b1110 },   // 6: (1 > 2) + 3 + 4
        {   0b000, 0b000, 0b000, 0b1111 },   // 7: 1 + 2 + 3 + 4
    };
    // clang-format on

    /** Sum of the outputs selected by a routing mask (bit 0 = out1 ... bit 3 = out4). */
    static int routed(int mask, int out1, int out2, int out3, int out4 = 0) noexcept
    {
        return ((mask & 1) != 0 ? out1 : 0) + ((mask & 2) != 0 ? out2 : 0) + ((mask & 4) != 0 ? out3 : 0) +
               ((mask & 8) != 0 ? out4 : 0);
    }

    /** A summed modulator output halved (rounding toward minus infinity); the output calculation wraps it to
        the 10-bit phase. */
    static int halfModulation(int sum) noexcept { return ym2612::shiftRightFloor(sum, 1); }

    /** Operator 1's self-modulation: the sum of its last two outputs scaled by FB (none at FB 0), wrapped to
        the 10-bit phase by the output calculation. */
    int feedbackInput() const noexcept
    {
        if (feedback == 0)
            return 0;
        return ym2612::shiftRightFloor(feedbackHistory[0] + feedbackHistory[1], 10 - feedback);
    }

    /** Operator 1's output enters the feedback history. */
    void pushFeedback(int out1) noexcept
    {
        feedbackHistory[0] = feedbackHistory[1];
        feedbackHistory[1] = out1;
    }

    /** The clipped channel sample from the carriers' sum. */
    void setOutput(int carrierSum) noexcept
    {
        const int v = 4 * carrierSum;
        output = v > 32767 ? 32767 : (v < -32767 ? -32767 : v);
    }

    /** The operators' phase increments and rate scaling from the frequency inputs and the LFO step the
        phase steps of this sample see. */
    YM2612_COLD void deriveFrequencies(int lfoStepBefore) noexcept;

    /** tickAndCompute() past the parked check: the algorithm path for this sample's envelope tick, with
        or without the operators' key changes and SSG-EG. */
    template <bool mayHaveEvents>
    YM2612_ALWAYS_INLINE void tickAndComputeAlgorithm(bool envelopeTick, int egCounter, int am) noexcept;

    /** tickAndCompute() for a channel whose four operators are parked (FMOperator::isParked): the phases
        move, every output is 0. Channels that are not playing cost a quarter as much this way. */
    inline void tickAndComputeParked() noexcept;

    /** The algorithm paths, one per algorithm and envelope-tick flag so that the routing and whether the
        envelopes step are fixed at compile time. */
    template <int algorithmIndex, bool envelopeTick, bool mayHaveEvents>
    YM2612_ALWAYS_INLINE void tickAndComputeAlgorithm(int egCounter, int am) noexcept;

    FMOperator operators[4];
    bool frequencyStale = true; // see frequencyInputsChanged()
    // Some operator has a key change to take or SSG-EG on (FMOperator::hasKeyChangeOrSsg), worked out with
    // the frequencies. Most samples have neither, and the path without them skips three tests per operator.
    bool anyKeyChangeOrSsg = true;
};

//==================================================================================================

template <int algorithmIndex, bool envelopeTick, bool mayHaveEvents>
YM2612_ALWAYS_INLINE void FMChannel::tickAndComputeAlgorithm(int egCounter, int am) noexcept
{
    // The routing is a compile-time constant here, so the masks fold away.
    constexpr AlgorithmRouting route = ALGORITHM_ROUTING[algorithmIndex];
    auto& [op1, op2, op3, op4] = operators;

    op1.stepCached<mayHaveEvents>(envelopeTick, egCounter);
    const int out1 = op1.computeOutputWithAm<mayHaveEvents>(feedbackInput(), am);
    pushFeedback(out1);
    op2.stepCached<mayHaveEvents>(envelopeTick, egCounter);
    const int out2 = op2.computeOutputWithAm<mayHaveEvents>(halfModulation(routed(route.op2From, out1, 0, 0)), am);
    op3.stepCached<mayHaveEvents>(envelopeTick, egCounter);
    const int out3 = op3.computeOutputWithAm<mayHaveEvents>(halfModulation(routed(route.op3From, out1, out2, 0)), am);
    op4.stepCached<mayHaveEvents>(envelopeTick, egCounter);
    const int out4 =
        op4.computeOutputWithAm<mayHaveEvents>(halfModulation(routed(route.op4From, out1, out2, out3)), am);
    setOutput(routed(route.carriers, out1, out2, out3, out4));
}

template <bool mayHaveEvents>
YM2612_ALWAYS_INLINE void FMChannel::tickAndComputeAlgorithm(bool envelopeTick, int egCounter, int am) noexcept
{
    // clang-format off
    switch ((algorithm & 7) * 2 + (envelopeTick ? 1 : 0))
    {
    case 0:  tickAndComputeAlgorithm<0, false, mayHaveEvents>(egCounter, am); break;
    case 1:  tickAndComputeAlgorithm<0, true, mayHaveEvents>(egCounter, am); break;
    case 2:  tickAndComputeAlgorithm<1, false, mayHaveEvents>(egCounter, am); break;
    case 3:  tickAndComputeAlgorithm<1, true, mayHaveEvents>(egCounter, am); break;
    case 4:  tickAndComputeAlgorithm<2, false, mayHaveEvents>(egCounter, am); break;
    case 5:  tickAndComputeAlgorithm<2, true, mayHaveEvents>(egCounter, am); break;
    case 6:  tickAndComputeAlgorithm<3, false, mayHaveEvents>(egCounter, am); break;
    case 7:  tickAndComputeAlgorithm<3, true, mayHaveEvents>(egCounter, am); break;
    case 8:  tickAndComputeAlgorithm<4, false, mayHaveEvents>(egCounter, am); break;
    case 9:  tickAndComputeAlgorithm<4, true, mayHaveEvents>(egCounter, am); break;
    case 10: tickAndComputeAlgorithm<5, false, mayHaveEvents>(egCounter, am); break;
    case 11: tickAndComputeAlgorithm<5, true, mayHaveEvents>(egCounter, am); break;
    case 12: tickAndComputeAlgorithm<6, false, mayHaveEvents>(egCounter, am); break;
    case 13: tickAndComputeAlgorithm<6, true, mayHaveEvents>(egCounter, am); break;
    case 14: tickAndComputeAlgorithm<7, false, mayHaveEvents>(egCounter, am); break;
    default: tickAndComputeAlgorithm<7, true, mayHaveEvents>(egCounter, am); break;
    }
    // clang-format on
}

inline void FMChannel::tickAndComputeParked() noexcept
{
    for (auto& op : operators)
    {
        op.stepPhaseCached();
        op.output = 0;
    }
    pushFeedback(0);
    setOutput(0);
}

YM2612_ALWAYS_INLINE void FMChannel::tickAndCompute(bool envelopeTick, int egCounter, int lfoStepBefore,
                                                    int amDepthAfter) noexcept
{
    if (frequencyStale)
        deriveFrequencies(lfoStepBefore);
    if (operators[0].isParked() && operators[1].isParked() && operators[2].isParked() && operators[3].isParked())
    {
        tickAndComputeParked();
        return;
    }
    const int am = FMOperator::amAttenuationOfDepth(amDepthAfter, ams);
    if (anyKeyChangeOrSsg)
        tickAndComputeAlgorithm<true>(envelopeTick, egCounter, am);
    else
        tickAndComputeAlgorithm<false>(envelopeTick, egCounter, am);
}
