#include "chips/YM2612Chip.h"

#include <cmath>

namespace
{
/** The output stage's settings, read once per sample. */
struct OutputStage
{
    OutputStage(double threshold, double offset, double quantizer) noexcept
        : ladderThreshold(threshold), ladderSteps{0.0, offset}, quantizerSteps(float(quantizer))
    {
    }

    double ladderThreshold;
    double ladderSteps[2]; // what the ladder subtracts: 0 at or above the threshold, the offset below it
    float quantizerSteps;
    double inverseSteps = 1.0 / double(quantizerSteps);

    /** The ladder effect of the real chip's DAC: values strictly below the threshold step down by the offset.
        Subtracting 0 leaves a value unchanged, so the step is picked by index instead of by a branch: the
        comparison follows the waveform's sign and a branch would be mispredicted at every zero crossing. */
    double ladder(double v) const noexcept { return v - ladderSteps[v < ladderThreshold ? 1 : 0]; }

    /** Truncates toward zero to 1/steps of the output unit; off for a setting of 0 or less. The value is
        float(trunc(steps * v) / steps), formed with a product by the reciprocal: the quotient of an integer
        by a float lies at least 2^-49 (relative) from any float rounding boundary, farther than the
        product's error of 2^-52, so it rounds to the same float. */
    float quantize(double v) const noexcept
    {
        if (!(quantizerSteps > 0.0f))
            return float(v);
        return float(std::trunc(double(quantizerSteps) * v) * inverseSteps);
    }
};
} // namespace

YM2612Chip::YM2612Chip() : channels{FMChannel(0), FMChannel(1), FMChannel(2), FMChannel(3), FMChannel(4), FMChannel(5)}
{
    for (auto& m : muted)
        m.store(false, std::memory_order_relaxed);
}

FMChannel* YM2612Chip::getChannel(int index) noexcept
{
    return index >= 0 && index < numChannels ? &channels[index] : nullptr;
}

const FMChannel* YM2612Chip::getChannel(int index) const noexcept
{
    return index >= 0 && index < numChannels ? &channels[index] : nullptr;
}

void YM2612Chip::setMuted(int channel, bool shouldBeMuted) noexcept
{
    if (channel >= 0 && channel < numChannels)
        muted[channel].store(shouldBeMuted, std::memory_order_relaxed);
}

bool YM2612Chip::isMuted(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels && muted[channel].load(std::memory_order_relaxed);
}

void YM2612Chip::reset() noexcept
{
    for (auto& m : muted)
        m.store(false, std::memory_order_relaxed);
    lfoEnabled = false;
    lfoFrequency = 0;
    dacEnabled = false;
    dacValue = 128;
    dacOutput = 0;
    egDivider = 3;
    egDividerCounter = 0;
    egCounter = 0;
    lfoCounter = 0;
    lfoStep = 0;
    for (auto& ch : channels)
        ch.reset();
}

void YM2612Chip::copyResetStateFrom(const YM2612Chip& o) noexcept
{
    lfoEnabled = o.lfoEnabled;
    lfoFrequency = o.lfoFrequency;
    dacEnabled = o.dacEnabled;
    dacValue = o.dacValue;
    dacOutput = o.dacOutput;
    egDivider = o.egDivider;
    egDividerCounter = o.egDividerCounter;
    egCounter = o.egCounter;
    lfoCounter = o.lfoCounter;
    lfoStep = o.lfoStep;
    for (int i = 0; i < numChannels; ++i)
        channels[i].copyResetStateFrom(o.channels[i]);
}

void YM2612Chip::advance() noexcept
{
    // Envelope clock: one tick every egDivider samples, the first on the first sample after a reset.
    // The counters wrap at 2^31, a multiple of every envelope and LFO period, so the wrap is inaudible.
    bool envelopeTick = false;
    if (--egDividerCounter <= 0)
    {
        egCounter = int((uint32_t(egCounter) + 1u) & 0x7FFFFFFFu);
        egDividerCounter = egDivider;
        envelopeTick = true;
    }

    // The phase steps see the LFO of the previous sample, the amplitude modulation that of this sample.
    // The LFO does not depend on the operators, so it is stepped first and both values are handed down.
    const int lfoStepBefore = lfoStep;
    if (lfoEnabled)
    {
        if (--lfoCounter <= 0)
        {
            lfoStep = int((uint32_t(lfoStep) + 1u) & 0x7FFFFFFFu);
            lfoCounter = ym2612::LFO_PERIOD[std::size_t(lfoFrequency & 7)];
        }
    }
    else
    {
        lfoStep = 0;
    }

    for (auto& ch : channels)
        ch.tickAndCompute(envelopeTick, egCounter, lfoStepBefore, lfoStep);

    const int dac = (dacValue < 0 ? 0 : (dacValue > 255 ? 255 : dacValue)) - 128;
    dacOutput = dac < -127 ? -32767 : dac * 256;
}

void YM2612Chip::renderStereo(float& left, float& right, float* scope) noexcept
{
    advance();

    const OutputStage stage(ladderFXThreshold.load(std::memory_order_relaxed),
                            ladderFXOffset.load(std::memory_order_relaxed), quantizer.load(std::memory_order_relaxed));
    // A channel's left and right values are its mono value or 0 (pan bit clear): the ladder of 0 is shared.
    const double silent = stage.ladder(0.0);
    double sumLeft = 0.0;
    double sumRight = 0.0;
    float scopeValues[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channels[c];
        // The DAC replaces the sixth channel while enabled (its operators keep running, unheard).
        const bool dac = c == numChannels - 1 && dacEnabled;
        const int sample = dac ? dacOutput : ch.output;
        // A silent channel (every channel not playing) is the shared ladder of 0.
        const double m = sample == 0 ? silent : stage.ladder(sampleToUnit(sample));
        if (!muted[c].load(std::memory_order_relaxed))
        {
            sumLeft += ch.leftEnabled ? m : silent;
            sumRight += ch.rightEnabled ? m : silent;
        }
        scopeValues[c] = float(m);
    }

    left = stage.quantize(sumLeft);
    right = stage.quantize(sumRight);
    if (scope != nullptr)
        for (int c = 0; c < numChannels; ++c)
            scope[c] = scopeValues[c];
}

void YM2612Chip::renderChannels(float* left, float* right) noexcept
{
    advance();

    const OutputStage stage(ladderFXThreshold.load(std::memory_order_relaxed),
                            ladderFXOffset.load(std::memory_order_relaxed), quantizer.load(std::memory_order_relaxed));
    const double silent = stage.ladder(0.0);
    const float silentQuantized = stage.quantize(silent);

    for (int c = 0; c < numChannels - 1; ++c)
    {
        const auto& ch = channels[c];
        const float v = ch.output == 0 ? silentQuantized : stage.quantize(stage.ladder(sampleToUnit(ch.output)));
        left[c] = ch.leftEnabled ? v : silentQuantized;
        right[c] = ch.rightEnabled ? v : silentQuantized;
    }

    // The DAC is not quantized here, only the sixth channel's FM output.
    const auto& ch6 = channels[numChannels - 1];
    if (dacEnabled)
    {
        const float v = float(stage.ladder(sampleToUnit(dacOutput)));
        left[numChannels - 1] = ch6.leftEnabled ? v : float(silent);
        right[numChannels - 1] = ch6.rightEnabled ? v : float(silent);
    }
    else
    {
        const float v = ch6.output == 0 ? silentQuantized : stage.quantize(stage.ladder(sampleToUnit(ch6.output)));
        left[numChannels - 1] = ch6.leftEnabled ? v : silentQuantized;
        right[numChannels - 1] = ch6.rightEnabled ? v : silentQuantized;
    }
}
