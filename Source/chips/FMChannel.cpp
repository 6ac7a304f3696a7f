#include "chips/FMChannel.h"

namespace
{
/** How the four operators of an algorithm connect. For operators 2-4, a mask of the earlier operators
    (bit 0 = operator 1, bit 1 = operator 2, bit 2 = operator 3) whose outputs are summed and halved into
    its phase-modulation input; `carriers` is the mask (bit 3 = operator 4) of the operators heard. */
struct AlgorithmRouting
{
    uint8_t op2From, op3From, op4From, carriers;
};

// clang-format off
constexpr AlgorithmRouting ALGORITHM_ROUTING[8] = {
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

/** Sum of the outputs selected by a routing mask. */
inline int routed(int mask, int out1, int out2, int out3) noexcept
{
    return ((mask & 1) != 0 ? out1 : 0) + ((mask & 2) != 0 ? out2 : 0) + ((mask & 4) != 0 ? out3 : 0);
}

/** Halves a modulation sum rounding toward minus infinity and wraps it to the 10-bit phase. */
inline int halfModulation(int sum) noexcept
{
    return (sum >= 0 ? sum >> 1 : -((1 - sum) >> 1)) & 1023;
}
} // namespace

FMChannel::FMChannel(int channelIndex)
    : index(channelIndex), operators {FMOperator(*this), FMOperator(*this), FMOperator(*this), FMOperator(*this)}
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
    block = (data >> 3) & 7;
    fnum = ((data & 7) << 8) | (fnum & 0xFF);
}

void FMChannel::setSpecialModeEnabled(bool enabled) noexcept
{
    specialMode = enabled;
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
    outputLeft = 0;
    outputRight = 0;
    feedbackHistory[0] = 0;
    feedbackHistory[1] = 0;
    for (auto& op : operators)
        op.reset();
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

    // Operator 1 modulates itself with the mean of its last two outputs, scaled by FB.
    int fbInput = 0;
    if (feedback != 0)
    {
        const int sum = feedbackHistory[0] + feedbackHistory[1];
        const int shift = 10 - feedback;
        fbInput = (sum >= 0 ? sum >> shift : -((-sum + (1 << shift) - 1) >> shift)) & 1023;
    }

    const int out1 = operators[0].computeOutputWithAm(fbInput, am);
    feedbackHistory[0] = feedbackHistory[1];
    feedbackHistory[1] = out1;

    const int out2 = operators[1].computeOutputWithAm(halfModulation(routed(route.op2From, out1, 0, 0)), am);
    const int out3 = operators[2].computeOutputWithAm(halfModulation(routed(route.op3From, out1, out2, 0)), am);
    const int out4 = operators[3].computeOutputWithAm(halfModulation(routed(route.op4From, out1, out2, out3)), am);

    const int carriers = route.carriers;
    const int sum = ((carriers & 1) != 0 ? out1 : 0) + ((carriers & 2) != 0 ? out2 : 0)
                    + ((carriers & 4) != 0 ? out3 : 0) + ((carriers & 8) != 0 ? out4 : 0);

    int v = 4 * sum;
    if (v > 32767)
        v = 32767;
    else if (v < -32767)
        v = -32767;
    output = v;
    outputLeft = leftEnabled ? v : 0;
    outputRight = rightEnabled ? v : 0;
}
