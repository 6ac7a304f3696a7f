/*
 * Implements the channel's register setters, reset and state copy, frequency derivation and the
 * separate per-sample tick() and compute(). Each change to a frequency input ends in
 * frequencyInputsChanged(), so the operators' cached increments and rates are derived again before
 * the next tickAndCompute(). tick() uses the LFO step from before this sample's update, compute()
 * the step after it, and tick() comes first.
 */
#include "chips/FMChannel.h"

FMChannel::FMChannel(int channelIndex)
    : index(channelIndex), operators{FMOperator(*this), FMOperator(*this), FMOperator(*this), FMOperator(*this)}
{
}

FMOperator* FMChannel::getOperator(int operatorIndex) noexcept
{
    return operatorIndex >= 0 && operatorIndex < 4 ? &operators[operatorIndex] : nullptr;
}

const FMOperator* FMChannel::getOperator(int operatorIndex) const noexcept
{
    return operatorIndex >= 0 && operatorIndex < 4 ? &operators[operatorIndex] : nullptr;
}

void FMChannel::setFrequencyHigh(uint8_t data) noexcept
{
    // Example: data 0x2D gives block 5 and fnum bits 8-10 of 5, so fnum becomes 0x500 plus its
    // kept low byte.
    block = (data >> 3) & 7;
    fnum = ((data & 7) << 8) | (fnum & 0xFF);
    frequencyInputsChanged();
}

void FMChannel::setSpecialModeEnabled(bool enabled) noexcept
{
    specialMode = enabled;
    frequencyInputsChanged();
}

void FMChannel::reset() noexcept
{
    fnum = 0;
    block = 0;
    feedback = 0;
    algorithm = 0;
    ams = 0;
    fms = 0;
    leftEnabled = true;
    rightEnabled = true;
    specialMode = false;
    output = 0;
    feedbackHistory[0] = 0;
    feedbackHistory[1] = 0;
    for (auto& op : operators)
        op.reset();
    frequencyInputsChanged();
}

void FMChannel::copyResetStateFrom(const FMChannel& o) noexcept
{
    fnum = o.fnum;
    block = o.block;
    feedback = o.feedback;
    algorithm = o.algorithm;
    ams = o.ams;
    fms = o.fms;
    leftEnabled = o.leftEnabled;
    rightEnabled = o.rightEnabled;
    specialMode = o.specialMode;
    output = o.output;
    feedbackHistory[0] = o.feedbackHistory[0];
    feedbackHistory[1] = o.feedbackHistory[1];
    for (int i = 0; i < 4; ++i)
        operators[i].copyResetStateFrom(o.operators[i]);
    frequencyInputsChanged();
}

void FMChannel::deriveFrequencies(int lfoStepBefore) noexcept
{
    frequencyStale = false;
    // Recomputed here; handleKeyChange marks the channel stale after taking a change, so the flag
    // can drop back to false on the next sample.
    anyKeyChangeOrSsg = false;
    for (const auto& op : operators)
        anyKeyChangeOrSsg = anyKeyChangeOrSsg || op.hasKeyChangeOrSsg();
    if (!specialMode)
    {
        const auto in = FMPhaseInput::make(fnum, block, lfoStepBefore, fms);
        for (auto& op : operators)
            op.deriveFrequency(in);
        return;
    }
    // In special mode each operator uses its own fnum and block, but the channel's FMS.
    for (auto& op : operators)
        op.deriveFrequency(FMPhaseInput::make(op.fnum, op.block, lfoStepBefore, fms));
}

void FMChannel::tick(bool envelopeTick, int egCounter, int lfoStep) noexcept
{
    if (!specialMode)
    {
        // All four operators share the channel frequency: derive it once.
        const auto in = FMPhaseInput::make(fnum, block, lfoStep, fms);
        for (auto& op : operators)
            op.step(envelopeTick, egCounter, in);
        return;
    }

    for (auto& op : operators)
        op.step(envelopeTick, egCounter, FMPhaseInput::make(op.fnum, op.block, lfoStep, fms));
}

void FMChannel::compute(int lfoStep) noexcept
{
    const auto& route = ALGORITHM_ROUTING[algorithm & 7];
    const int am = FMOperator::amAttenuation(lfoStep, ams);
    // Feedback is read before out1 enters the history, so it always uses the two previous outputs.
    const int out1 = operators[0].computeOutputWithAm(feedbackInput(), am);
    pushFeedback(out1);
    // Example, algorithm 4: operator 2 gets out1 halved, operator 3 none, operator 4 out3 halved;
    // the carriers are out2 plus out4.
    const int out2 = operators[1].computeOutputWithAm(halfModulation(routed(route.op2From, out1, 0, 0)), am);
    const int out3 = operators[2].computeOutputWithAm(halfModulation(routed(route.op3From, out1, out2, 0)), am);
    const int out4 = operators[3].computeOutputWithAm(halfModulation(routed(route.op4From, out1, out2, out3)), am);
    setOutput(routed(route.carriers, out1, out2, out3, out4));
}
