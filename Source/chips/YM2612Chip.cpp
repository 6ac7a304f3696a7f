#include "chips/YM2612Chip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/** The output stage's settings, read once per run. */
struct YM2612Chip::OutputStage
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
        for (int c = 0; c < YM2612Chip::numChannels; c += 2)
            _mm_storeu_pd(values + c, ladderPair(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + c))));
#else
        for (int c = 0; c < YM2612Chip::numChannels; ++c)
            values[c] = ladder(YM2612Chip::sampleToUnit(samples[c]));
#endif
    }

#if defined(__SSE2__)
    /** ladder(YM2612Chip::sampleToUnit()) of the two channel samples in the low lanes of `pair`. */
    __m128d ladderPair(__m128i pair) const noexcept
    {
        const __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(pair), _mm_set1_pd(1.0 / 32767.0))));
        return _mm_sub_pd(v, _mm_and_pd(_mm_cmplt_pd(v, _mm_set1_pd(ladderThreshold)), _mm_set1_pd(ladderOffset)));
    }

    /** ladderAll's values of two samples in a row (twelve channel samples, six each): values[c] holds
        channel c of the first sample and of the second. The same operations in the same precision. */
    void ladderAcross(const int* samples, __m128d* values) const noexcept
    {
        // Channel c of both samples side by side: the first sample's c0-c3 (a), c4-c5 and the second's
        // c0-c1 (b), the second's c2-c5 (d), interleaved in three shuffles.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 4));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8));
        constexpr int upper = _MM_SHUFFLE(3, 2, 3, 2);                                 // lanes 2 and 3 to 0 and 1
        const __m128i pairs[3] = {_mm_unpacklo_epi32(a, _mm_shuffle_epi32(b, upper)),  // c0, c1
                                  _mm_unpacklo_epi32(_mm_shuffle_epi32(a, upper), d),  // c2, c3
                                  _mm_unpacklo_epi32(b, _mm_shuffle_epi32(d, upper))}; // c4, c5
        for (int c = 0; c < YM2612Chip::numChannels; ++c)
            values[c] = ladderPair(c % 2 == 0 ? pairs[c / 2] : _mm_srli_si128(pairs[c / 2], 8));
    }
#endif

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
        _mm_storeu_ps(out, quantizeBoth(_mm_loadu_pd(values)));
#else
        out[0] = quantize(values[0]);
        out[1] = quantize(values[1]);
#endif
    }

#if defined(__SSE2__)
    /** Stores the low two lanes at out[0] and out[1] as floats (not through __m64, which may alias
        anything and would make the caller reload its settings after every store). */
    static void storeBoth(float* out, __m128 both) noexcept
    {
        _mm_store_ss(out, both);
        _mm_store_ss(out + 1, _mm_shuffle_ps(both, both, 1));
    }

    /** quantizePair() of the two lanes, as the low two lanes of the result. */
    __m128 quantizeBoth(__m128d values) const noexcept
    {
        if (quantizerSteps > 0.0f)
        {
            const __m128d sign = _mm_set1_pd(-0.0);
            const __m128d x = _mm_mul_pd(_mm_set1_pd(double(quantizerSteps)), values);
            if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, x), _mm_set1_pd(2147483648.0))) == 3)
            {
                const __m128d t = _mm_or_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(x)), _mm_and_pd(sign, x));
                const __m128d q = inverseSteps != 0.0 ? _mm_mul_pd(t, _mm_set1_pd(inverseSteps))
                                                      : _mm_div_pd(t, _mm_set1_pd(double(quantizerSteps)));
                return _mm_cvtpd_ps(q);
            }
        }
        double both[2];
        _mm_storeu_pd(both, values);
        return _mm_setr_ps(quantize(both[0]), quantize(both[1]), 0.0f, 0.0f);
    }
#endif
};

/** Step 5 for the stereo mix, with the mute flags and pan bits of a run. */
struct YM2612Chip::StereoMix
{
    StereoMix(const OutputStage& outputStage, const FMChannel* channels, const std::atomic<bool>* muted) noexcept
        : stage(outputStage), silent(outputStage.ladder(0.0))
    {
        for (int c = 0; c < numChannels; ++c)
        {
            heard[c] = !muted[c].load(std::memory_order_relaxed);
            toLeft[c] = channels[c].leftEnabled;
            toRight[c] = channels[c].rightEnabled;
        }
    }

    YM2612_ALWAYS_INLINE void render(const int* samples, float& left, float& right, float* scope) const noexcept
    {
        double values[numChannels];
        stage.ladderAll(samples, values);
        double sumLeft = 0.0;
        double sumRight = 0.0;
        // Six channels, unrolled: the loop's own counting and stepping cost about as much as a channel's sum.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 6
#endif
        for (int c = 0; c < numChannels; ++c)
        {
            if (heard[c])
            {
                sumLeft += toLeft[c] ? values[c] : silent;
                sumRight += toRight[c] ? values[c] : silent;
            }
        }
        left = stage.quantize(sumLeft);
        right = stage.quantize(sumRight);
        if (scope != nullptr)
            for (int c = 0; c < numChannels; ++c)
                scope[c] = float(values[c]);
    }

    /** render() of count samples in a row (six channel samples each) into left[i], right[i] and, unless
        null, scope + 6 * i. With SSE2 two samples at a time, each channel's ladder and sums the same
        operations in the same order per sample. A muted channel adds +0.0 there instead of nothing: the
        sums start at +0.0, so they are never -0.0 (x + -0.0 is -0.0 only for x = -0.0), and +0.0 leaves
        any other sum as it is. */
    void renderChunk(const int* channelSamples, int count, float* left, float* right, float* scope) const noexcept
    {
        int i = 0;
#if defined(__SSE2__)
        const OutputStage settings = stage; // a copy the float stores below cannot alias (quantizerSteps)
        // Per channel and side, what a sample adds: its value (heard, pan bit set), the ladder of 0 (heard,
        // pan bit clear) or +0.0 (muted), as the value masked plus a constant.
        __m128d takesLeft[numChannels], takesRight[numChannels], fixedLeft[numChannels], fixedRight[numChannels];
        for (int c = 0; c < numChannels; ++c)
        {
            takesLeft[c] = _mm_castsi128_pd(_mm_set1_epi32(heard[c] && toLeft[c] ? -1 : 0));
            takesRight[c] = _mm_castsi128_pd(_mm_set1_epi32(heard[c] && toRight[c] ? -1 : 0));
            fixedLeft[c] = _mm_set1_pd(heard[c] && !toLeft[c] ? silent : 0.0);
            fixedRight[c] = _mm_set1_pd(heard[c] && !toRight[c] ? silent : 0.0);
        }
        for (; i + 2 <= count; i += 2)
        {
            __m128d values[numChannels];
            settings.ladderAcross(channelSamples + numChannels * i, values);
            __m128d sumLeft = _mm_setzero_pd();
            __m128d sumRight = _mm_setzero_pd();
            for (int c = 0; c < numChannels; ++c)
            {
                sumLeft = _mm_add_pd(sumLeft, _mm_or_pd(_mm_and_pd(takesLeft[c], values[c]), fixedLeft[c]));
                sumRight = _mm_add_pd(sumRight, _mm_or_pd(_mm_and_pd(takesRight[c], values[c]), fixedRight[c]));
            }
            if (scope != nullptr)
                for (int c = 0; c < numChannels; ++c)
                {
                    const __m128 both = _mm_cvtpd_ps(values[c]);
                    _mm_store_ss(scope + numChannels * i + c, both);
                    _mm_store_ss(scope + numChannels * (i + 1) + c, _mm_shuffle_ps(both, both, 1));
                }
            OutputStage::storeBoth(left + i, settings.quantizeBoth(sumLeft));
            OutputStage::storeBoth(right + i, settings.quantizeBoth(sumRight));
        }
#endif
        for (; i < count; ++i)
            render(channelSamples + numChannels * i, left[i], right[i],
                   scope != nullptr ? scope + numChannels * i : nullptr);
    }

    OutputStage stage;
    // A channel's left and right values are its mono value or 0 (pan bit clear): the ladder of 0 is shared.
    // A silent channel's value (sample 0) is that same ladder of 0.
    double silent;
    bool heard[numChannels], toLeft[numChannels], toRight[numChannels];
};

/** Step 5 for the six channels, with the pan bits and the DAC switch of a run. */
struct YM2612Chip::ChannelSides
{
    ChannelSides(const OutputStage& outputStage, const FMChannel* channels, bool dacEnabled) noexcept
        : stage(outputStage), silent(outputStage.ladder(0.0)), silentQuantized(outputStage.quantize(silent)),
          sixthIsDac(dacEnabled)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            toLeft[c] = channels[c].leftEnabled;
            toRight[c] = channels[c].rightEnabled;
        }
    }

    /** Channel c goes to left[c * planeStride] and right[c * planeStride]. */
    YM2612_ALWAYS_INLINE void render(const int* samples, float* left, float* right, size_t planeStride) const noexcept
    {
        double values[numChannels];
        stage.ladderAll(samples, values);
        float quantized[numChannels + 2];
        for (int c = 0; c < numChannels; c += 2)
            stage.quantizePair(values + c, quantized + c);
        for (int c = 0; c < numChannels; ++c)
        {
            // The DAC, replacing the sixth channel while enabled, is not quantized: only FM output is.
            const bool dac = c == numChannels - 1 && sixthIsDac;
            const float v = dac ? float(values[c]) : quantized[c];
            const float off = dac ? float(silent) : silentQuantized;
            left[size_t(c) * planeStride] = toLeft[c] ? v : off;
            right[size_t(c) * planeStride] = toRight[c] ? v : off;
        }
    }

    OutputStage stage;
    double silent;
    float silentQuantized;
    bool sixthIsDac;
    bool toLeft[numChannels], toRight[numChannels];
};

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

YM2612_ALWAYS_INLINE void YM2612Chip::advanceFm() noexcept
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
}

void YM2612Chip::advanceFmRun(int numSamples, int* channelSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        advanceFm();
        for (int c = 0; c < numChannels; ++c)
            channelSamples[numChannels * i + c] = channels[c].output;
    }
}

YM2612_ALWAYS_INLINE void YM2612Chip::putDac(int* channelSamples) noexcept
{
    const int dac = (dacValue < 0 ? 0 : (dacValue > 255 ? 255 : dacValue)) - 128;
    dacOutput = dac < -127 ? -32767 : dac * 256;
    // The DAC replaces the sixth channel while enabled (its operators keep running, unheard).
    if (dacEnabled)
        channelSamples[numChannels - 1] = dacOutput;
}

template <typename FinishChunk>
void YM2612Chip::renderRun(const int* dacValues, int numSamples, FinishChunk&& finishChunk) noexcept
{
    int channelSamples[numChannels * runChunkSamples];
    for (int done = 0; done < numSamples; done += runChunkSamples)
    {
        const int chunk = std::min(runChunkSamples, numSamples - done);
        advanceFmRun(chunk, channelSamples);
        for (int i = 0; i < chunk; ++i)
        {
            if (dacValues != nullptr)
                dacValue = dacValues[done + i];
            putDac(channelSamples + numChannels * i);
        }
        finishChunk(done, chunk, static_cast<const int*>(channelSamples));
    }
}

YM2612_ALWAYS_INLINE void YM2612Chip::advanceOne(int* channelSamples) noexcept
{
    advanceFmRun(1, channelSamples);
    putDac(channelSamples);
}

YM2612Chip::OutputStage YM2612Chip::readOutputStage() noexcept
{
    const float steps = float(quantizer.load(std::memory_order_relaxed));
    return OutputStage(ladderFXThreshold.load(std::memory_order_relaxed),
                       ladderFXOffset.load(std::memory_order_relaxed), steps, quantizerInverse(steps));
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
    int samples[numChannels];
    advanceOne(samples);
    StereoMix(readOutputStage(), channels, muted).render(samples, left, right, scope);
}

void YM2612Chip::renderStereo(float* left, float* right, float* scope, const int* dacValues, int numSamples) noexcept
{
    const StereoMix mix(readOutputStage(), channels, muted);
    renderRun(dacValues, numSamples,
              [&](int done, int chunk, const int* channelSamples)
              {
                  mix.renderChunk(channelSamples, chunk, left + done, right + done,
                                  scope != nullptr ? scope + numChannels * done : nullptr);
              });
}

void YM2612Chip::renderChannels(float* left, float* right) noexcept
{
    int samples[numChannels];
    advanceOne(samples);
    ChannelSides(readOutputStage(), channels, dacEnabled).render(samples, left, right, 1);
}

void YM2612Chip::renderChannels(float* left, float* right, size_t planeStride, const int* dacValues,
                                int numSamples) noexcept
{
    const ChannelSides sides(readOutputStage(), channels, dacEnabled);
    // A chunk's sides go to planes of its own first, then plane by plane to the caller's: twelve planes
    // written sample by sample a power of two apart would share a cache set.
    float chunkLeft[numChannels * runChunkSamples], chunkRight[numChannels * runChunkSamples];
    renderRun(dacValues, numSamples,
              [&](int done, int chunk, const int* channelSamples)
              {
                  // Pairing samples instead of channels would not save a step here: every value is
                  // laddered and quantized on its own, two at a time either way.
                  for (int i = 0; i < chunk; ++i)
                      sides.render(channelSamples + numChannels * i, chunkLeft + i, chunkRight + i, runChunkSamples);
                  for (size_t c = 0; c < size_t(numChannels); ++c)
                  {
                      std::copy_n(chunkLeft + c * runChunkSamples, chunk, left + c * planeStride + size_t(done));
                      std::copy_n(chunkRight + c * runChunkSamples, chunk, right + c * planeStride + size_t(done));
                  }
              });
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
