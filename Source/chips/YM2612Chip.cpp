#include "chips/YM2612Chip.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
/** The output stage's settings, read once per sample. */
struct OutputStage
{
    OutputStage(double threshold, double offset, float steps, double inverse) noexcept
        : ladderThreshold(threshold), ladderOffset(offset), quantizerSteps(steps), inverseSteps(inverse)
    {
    }

    double ladderThreshold;
    double ladderOffset;
    float quantizerSteps;
    double inverseSteps; // 1 / quantizerSteps when that is exact (a power of two), else 0: divide

    /** The ladder effect of the real chip's DAC: values strictly below the threshold step down by the offset.
        Subtracting 0 leaves a value unchanged, so the step is a select (no branch: the comparison follows the
        waveform's sign and a branch would be mispredicted at every zero crossing). */
    double ladder(double v) const noexcept { return v - (v < ladderThreshold ? ladderOffset : 0.0); }

    /** ladder(YM2612Chip::sampleToUnit()) of the six channel samples. With SSE2 two channels at a time, the
        same operations in the same precision (so the same doubles), the ladder's select as a mask. */
    void ladderAll(const int* samples, double* values) const noexcept
    {
#if defined(__SSE2__)
        const __m128d scale = _mm_set1_pd(1.0 / 32767.0);
        const __m128d threshold = _mm_set1_pd(ladderThreshold);
        const __m128d offset = _mm_set1_pd(ladderOffset);
        for (int c = 0; c < YM2612Chip::numChannels; c += 2)
        {
            const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + c));
            const __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(pair), scale)));
            _mm_storeu_pd(values + c, _mm_sub_pd(v, _mm_and_pd(_mm_cmplt_pd(v, threshold), offset)));
        }
#else
        for (int c = 0; c < YM2612Chip::numChannels; ++c)
            values[c] = ladder(YM2612Chip::sampleToUnit(samples[c]));
#endif
    }

    /** Truncates toward zero to 1/steps of the output unit; off for a setting of 0 or less. The value is
        float(trunc(steps * v) / steps). For a power of two (the default 128) the reciprocal is exact and
        the product is the quotient; for any other step count the product can round differently (at
        step counts from 2^22 up the quotient can fall exactly on a float rounding boundary), so it
        divides. */
    float quantize(double v) const noexcept
    {
        if (!(quantizerSteps > 0.0f))
            return float(v);
        const double truncated = std::trunc(double(quantizerSteps) * v);
        return float(inverseSteps != 0.0 ? truncated * inverseSteps : truncated / double(quantizerSteps));
    }

    /** quantize() of values[0] and values[1] into out[0] and out[1] (out has room for 4). With SSE2 both at
        once: the truncation goes through int32 while both products are below 2^31 in magnitude (not NaN), the
        sign copied so that a negative fraction gives -0 as std::trunc does; other pairs take quantize(). */
    void quantizePair(const double* values, float* out) const noexcept
    {
#if defined(__SSE2__)
        if (quantizerSteps > 0.0f)
        {
            const __m128d sign = _mm_set1_pd(-0.0);
            const __m128d x = _mm_mul_pd(_mm_set1_pd(double(quantizerSteps)), _mm_loadu_pd(values));
            if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, x), _mm_set1_pd(2147483648.0))) == 3)
            {
                const __m128d t = _mm_or_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(x)), _mm_and_pd(sign, x));
                const __m128d q = inverseSteps != 0.0 ? _mm_mul_pd(t, _mm_set1_pd(inverseSteps))
                                                      : _mm_div_pd(t, _mm_set1_pd(double(quantizerSteps)));
                _mm_storeu_ps(out, _mm_cvtpd_ps(q));
                return;
            }
        }
#endif
        out[0] = quantize(values[0]);
        out[1] = quantize(values[1]);
    }
};

/** The six channel samples through the ladder; the DAC replaces the sixth channel while enabled (its
    operators keep running, unheard). */
void ladderChannels(const OutputStage& stage, const FMChannel* channels, bool dacEnabled, int dacOutput,
                    double* values) noexcept
{
    int samples[YM2612Chip::numChannels];
    for (int c = 0; c < YM2612Chip::numChannels; ++c)
        samples[c] = channels[c].output;
    if (dacEnabled)
        samples[YM2612Chip::numChannels - 1] = dacOutput;
    stage.ladderAll(samples, values);
}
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

    // The vibrato of the phase steps moves with the LFO's PM position (lfoStepBefore / 4, 32 positions);
    // the channels with FMS on derive their phase increments again when it does.
    const int vibratoPosition = (lfoStepBefore >> 2) & 31;
    if (vibratoPosition != vibratoPositionSeen)
    {
        vibratoPositionSeen = vibratoPosition;
        for (auto& ch : channels)
            if (ch.fms != 0)
                ch.frequencyInputsChanged();
    }

    const int amDepth = FMOperator::amDepth(lfoStep);
    const int egTicks = egCounter;
    for (auto& ch : channels)
        ch.tickAndCompute(envelopeTick, egTicks, lfoStepBefore, amDepth);

    const int dac = (dacValue < 0 ? 0 : (dacValue > 255 ? 255 : dacValue)) - 128;
    dacOutput = dac < -127 ? -32767 : dac * 256;
}

YM2612_ALWAYS_INLINE double YM2612Chip::quantizerInverse(float steps) noexcept
{
    // Compared bit for bit, so that a NaN setting matches itself.
    uint32_t now = 0, cached = 0;
    std::memcpy(&now, &steps, sizeof now);
    std::memcpy(&cached, &quantizerStepsSeen, sizeof cached);
    if (now != cached)
        rememberQuantizer(steps);
    return quantizerReciprocal;
}

void YM2612Chip::rememberQuantizer(float steps) noexcept
{
    quantizerStepsSeen = steps;
    // Only a power of two has an exact reciprocal (a float's is within the double range).
    int exponent = 0;
    const bool powerOfTwo = std::isfinite(steps) && std::frexp(steps, &exponent) == 0.5f;
    quantizerReciprocal = powerOfTwo ? 1.0 / double(steps) : 0.0;
}

void YM2612Chip::renderStereo(float& left, float& right, float* scope) noexcept
{
    advance();

    const float steps = float(quantizer.load(std::memory_order_relaxed));
    const OutputStage stage(ladderFXThreshold.load(std::memory_order_relaxed),
                            ladderFXOffset.load(std::memory_order_relaxed), steps, quantizerInverse(steps));
    // A channel's left and right values are its mono value or 0 (pan bit clear): the ladder of 0 is shared.
    // A silent channel's value (sample 0) is that same ladder of 0.
    const double silent = stage.ladder(0.0);
    double values[numChannels];
    ladderChannels(stage, channels, dacEnabled, dacOutput, values);

    double sumLeft = 0.0;
    double sumRight = 0.0;
    // Six channels, unrolled: the loop's own counting and stepping cost about as much as a channel's sum.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 6
#endif
    for (int c = 0; c < numChannels; ++c)
    {
        if (!muted[c].load(std::memory_order_relaxed))
        {
            sumLeft += channels[c].leftEnabled ? values[c] : silent;
            sumRight += channels[c].rightEnabled ? values[c] : silent;
        }
    }

    left = stage.quantize(sumLeft);
    right = stage.quantize(sumRight);
    if (scope != nullptr)
        for (int c = 0; c < numChannels; ++c)
            scope[c] = float(values[c]);
}

void YM2612Chip::renderChannels(float* left, float* right) noexcept
{
    advance();

    const float steps = float(quantizer.load(std::memory_order_relaxed));
    const OutputStage stage(ladderFXThreshold.load(std::memory_order_relaxed),
                            ladderFXOffset.load(std::memory_order_relaxed), steps, quantizerInverse(steps));
    const double silent = stage.ladder(0.0);
    const float silentQuantized = stage.quantize(silent);
    double values[numChannels];
    ladderChannels(stage, channels, dacEnabled, dacOutput, values);

    float quantized[numChannels + 2];
    for (int c = 0; c < numChannels; c += 2)
        stage.quantizePair(values + c, quantized + c);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channels[c];
        // The DAC, replacing the sixth channel while enabled, is not quantized: only FM output is.
        const bool dac = c == numChannels - 1 && dacEnabled;
        const float v = dac ? float(values[c]) : quantized[c];
        const float off = dac ? float(silent) : silentQuantized;
        left[c] = ch.leftEnabled ? v : off;
        right[c] = ch.rightEnabled ? v : off;
    }
}

bool YM2612Chip::isClearedSideZero() const noexcept
{
    const OutputStage stage(ladderFXThreshold.load(std::memory_order_relaxed),
                            ladderFXOffset.load(std::memory_order_relaxed),
                            float(quantizer.load(std::memory_order_relaxed)), 0.0);
    // renderChannels gives such a side the ladder of 0: as it is for the DAC, quantized for FM.
    const double silent = stage.ladder(0.0);
    const float sides[] = {float(silent), stage.quantize(silent)};
    for (const float side : sides)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &side, sizeof bits);
        if (bits != 0)
            return false;
    }
    return true;
}
