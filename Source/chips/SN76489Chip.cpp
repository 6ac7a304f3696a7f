#include "chips/SN76489Chip.h"

#include "chips/UlpCounter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using std::size_t;

namespace
{
// The noise shifts at clock/16 ÷ (this) per output flip-flop toggle; rate 3 follows tone 3.
// clang-format off
constexpr std::array<int, 3> NOISE_RELOAD = { 16, 32, 64 };
// clang-format on

constexpr float FULL_SCALE = 32768.0f;
} // namespace

SN76489Chip::SN76489Chip(double rate, uint32_t hz) noexcept : sampleRate(rate), clock(hz)
{
    for (auto& m : muted)
        m.store(false, std::memory_order_relaxed);
}

void SN76489Chip::reset() noexcept
{
    const SN76489Chip powerOn(getSampleRate(), getClock());
    copyStateFrom(powerOn);
}

void SN76489Chip::copyStateFrom(const SN76489Chip& o) noexcept
{
    noiseTaps = o.noiseTaps;
    noiseWidth = o.noiseWidth;
    latchedChannel = o.latchedChannel;
    latchedVolume = o.latchedVolume;
    volume = o.volume;
    period = o.period;
    noiseControl = o.noiseControl;
    toneCounter = o.toneCounter;
    toneOutput = o.toneOutput;
    noiseCounter = o.noiseCounter;
    noiseFlipFlop = o.noiseFlipFlop;
    lfsr = o.lfsr;
    noiseOutput = o.noiseOutput;
    leftEnabled = o.leftEnabled;
    rightEnabled = o.rightEnabled;
    cache.valid = false;
}

template <typename Register> void SN76489Chip::setRegister(Register& reg, Register value) noexcept
{
    if (reg != value)
        cache.valid = false;
    reg = value;
}

void SN76489Chip::setMuted(int channel, bool shouldBeMuted) noexcept
{
    if (channel >= 0 && channel < numChannels)
        muted[size_t(channel)].store(shouldBeMuted, std::memory_order_relaxed);
}

bool SN76489Chip::isMuted(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels && muted[size_t(channel)].load(std::memory_order_relaxed);
}

// Byte layout:
//   latch  1 c c t d d d d   cc channel (3 = noise), t 1 = attenuation, dddd low data bits
//   data   0 - d d d d d d   tone: period bits 4-9; attenuation/noise: low bits as in a latch
void SN76489Chip::writeData(uint8_t data) noexcept
{
    if ((data & 0x80) != 0)
    {
        latchedChannel = uint8_t((data >> 5) & 0x03);
        latchedVolume = (data & 0x10) != 0;
        if (latchedVolume)
            setRegister(volume[latchedChannel], uint8_t(data & 0x0F));
        else if (latchedChannel < 3)
            setRegister(period[latchedChannel], uint16_t((period[latchedChannel] & 0x3F0) | (data & 0x0F)));
        else
            writeNoiseControl(data);
        return;
    }

    if (latchedVolume)
        setRegister(volume[latchedChannel], uint8_t(data & 0x0F));
    else if (latchedChannel < 3)
        setRegister(period[latchedChannel], uint16_t((period[latchedChannel] & 0x00F) | ((data & 0x3F) << 4)));
    else
        writeNoiseControl(data);
}

void SN76489Chip::writeNoiseControl(uint8_t data) noexcept
{
    // Any write to the noise register, even of the same value, reloads the shift register.
    setRegister(noiseControl, uint8_t(data & 0x07));
    lfsr = 0x8000;
}

void SN76489Chip::writeStereo(uint8_t data) noexcept
{
    for (int i = 0; i < numChannels; ++i)
    {
        setRegister(rightEnabled[size_t(i)], ((data >> i) & 1) != 0);
        setRegister(leftEnabled[size_t(i)], ((data >> (i + 4)) & 1) != 0);
    }
}

inline int SN76489Chip::toneValue(size_t channel) const noexcept
{
    // Periods 0 and 1 hold the output high: the flip-flop toggles faster than the DAC settles.
    const int level = cache.toneLevel[channel];
    return period[channel] < 2 || toneOutput[channel] != 0 ? level : -level;
}

SN76489Chip::Outputs SN76489Chip::currentOutputs() const noexcept
{
    return {{toneValue(0), toneValue(1), toneValue(2), noiseOutput != 0 ? cache.noiseHigh : 0}};
}

double SN76489Chip::noiseReload() const noexcept
{
    const int rate = noiseControl & 0x03;
    return rate < 3 ? NOISE_RELOAD[size_t(rate)] : (period[2] != 0 ? period[2] : 1);
}

namespace
{
/** Past an edge (counter below zero): adds the reload until it is back at zero or above; returns how many times. */
inline int reload(double& counter, double reloadBy) noexcept
{
    int reloads = 0;
    do
    {
        counter += reloadBy;
        ++reloads;
    } while (counter < 0.0);
    return reloads;
}
} // namespace

SN76489Chip::NoiseFeedback::NoiseFeedback(uint16_t whiteTaps, int width, bool white) noexcept
    : taps(white ? whiteTaps : 1u), topBit(width - 1)
{
    // Shift j reads the tapped bits j places up in the register as it was, until the bits it
    // feeds in reach the highest tap.
    const int highestTap = taps == 0 ? 0 : 31 - __builtin_clz(taps);
    maxShiftsAtOnce = std::max(0, topBit - highestTap + 1);
    // Every register in use has one or two taps (0 and 3, or bit 0 for periodic noise).
    lowTap = taps == 0 ? 0 : __builtin_ctz(taps);
    const unsigned above = taps & (taps - 1);
    highTap = above == 0 ? 0 : __builtin_ctz(above);
    highTapMask = above == 0 ? 0u : ~0u;
    otherTaps = above & (above - 1);
    if (taps == 0)
        maxShiftsAtOnce = 0; // no feedback at all: shifted one at a time
}

namespace
{
/**
    The three tone counters and the noise's, stepped side by side in two pairs of doubles: a sample
    costs two subtractions and one test of the four sign bits, where four scalar subtractions, three
    minimums and a comparison cost twice as much. Each lane gets exactly the doubles its own scalar
    subtraction gives. A sign bit also takes −0, which is not below zero, so the edge's own tests in
    doubles decide what reloads.
*/
class FourCounters
{
public:
    FourCounters(double tone0, double tone1, double tone2, double noise) noexcept
#if defined(__SSE2__)
        : tones01(_mm_set_pd(tone1, tone0)), tone2AndNoise(_mm_set_pd(noise, tone2))
#else
        : lanes{tone0, tone1, tone2, noise}
#endif
    {
    }

#if defined(__SSE2__)
    void subtract(const FourCounters& steps) noexcept
    {
        tones01 = _mm_sub_pd(tones01, steps.tones01);
        tone2AndNoise = _mm_sub_pd(tone2AndNoise, steps.tone2AndNoise);
    }

    bool mayBeBelowZero() const noexcept
    {
        return _mm_movemask_pd(_mm_or_pd(tones01, tone2AndNoise)) != 0;
    }

    /** Counter 0-2: a tone's; 3: the noise's. */
    template <int lane> double get() const noexcept
    {
        const __m128d pair = lane < 2 ? tones01 : tone2AndNoise;
        return _mm_cvtsd_f64(lane % 2 == 0 ? pair : _mm_unpackhi_pd(pair, pair));
    }

private:
    __m128d tones01, tone2AndNoise;
#else
    void subtract(const FourCounters& steps) noexcept
    {
        for (size_t i = 0; i < 4; ++i)
            lanes[i] -= steps.lanes[i];
    }

    bool mayBeBelowZero() const noexcept
    {
        return std::signbit(lanes[0]) || std::signbit(lanes[1]) || std::signbit(lanes[2]) || std::signbit(lanes[3]);
    }

    template <int lane> double get() const noexcept
    {
        return lanes[lane];
    }

private:
    std::array<double, 4> lanes;
#endif
};
} // namespace

/** In locals the compiler keeps in registers (the chip's own fields are bytes, which any byte store
    might overwrite). */
struct SN76489Chip::NoiseShifter
{
    uint16_t lfsr;
    uint8_t flipFlop;
    uint8_t output;
    NoiseFeedback feedback;

    /** The flip-flop toggles `toggles` times; the register shifts at each of its rises to 1.
        Returns whether it shifted (else the output stays). */
    bool toggle(int64_t toggles) noexcept
    {
        if (toggles == 1) // the usual case: rates 0-2 and most rate 3 periods
        {
            flipFlop ^= 1;
            if (flipFlop == 0)
                return false;
            shiftOnce();
            return true;
        }
        const int64_t shiftsInAll = (toggles + 1 - flipFlop) / 2;
        for (int64_t shifts = shiftsInAll; shifts > 0;)
        {
            const int n = int(std::min<int64_t>(shifts, feedback.maxShiftsAtOnce));
            if (n <= 1)
            {
                shiftOnce();
                --shifts;
                continue;
            }
            // Bit j of `fedIn` is what shift j feeds in: the parity of the tapped bits j places up.
            const auto& f = feedback;
            unsigned fedIn = (unsigned(lfsr) >> f.lowTap) ^ ((unsigned(lfsr) >> f.highTap) & f.highTapMask);
            for (unsigned t = f.otherTaps; t != 0; t &= t - 1)
                fedIn ^= unsigned(lfsr) >> __builtin_ctz(t);
            output = uint8_t((lfsr >> (n - 1)) & 1);
            lfsr = uint16_t((unsigned(lfsr) >> n) | ((fedIn & ((1u << n) - 1)) << (f.topBit - n + 1)));
            shifts -= n;
        }
        flipFlop = uint8_t(flipFlop ^ (toggles & 1));
        return shiftsInAll > 0;
    }

    void shiftOnce() noexcept
    {
        output = uint8_t(lfsr & 1);
        lfsr = uint16_t((lfsr >> 1) | (unsigned(__builtin_parity(lfsr & feedback.taps)) << feedback.topBit));
    }
};

const SN76489Chip::Derived& SN76489Chip::derived() noexcept
{
    const uint32_t clockNow = clock.load(std::memory_order_relaxed);
    const double sampleRateNow = sampleRate.load(std::memory_order_relaxed);
    // Bit c: channel c is muted (written out: the compiler keeps a loop over atomics as a loop).
    const auto mutedBit = [this](size_t c) { return unsigned(muted[c].load(std::memory_order_relaxed)) << c; };
    const unsigned mutedNow = mutedBit(0) | mutedBit(1) | mutedBit(2) | mutedBit(3);
    if (!cache.valid || clockNow != cache.clock || sampleRateNow != cache.sampleRate || mutedNow != cache.muted ||
        noiseTaps != cache.noiseTaps || noiseWidth != cache.noiseWidth)
        makeDerived(clockNow, sampleRateNow, mutedNow);
    return cache;
}

void SN76489Chip::makeDerived(uint32_t clockNow, double sampleRateNow, unsigned mutedNow) noexcept
{
    Derived& d = cache;
    d.valid = true;
    d.clock = clockNow;
    d.sampleRate = sampleRateNow;
    d.muted = mutedNow;
    d.noiseTaps = noiseTaps;
    d.noiseWidth = noiseWidth;

    d.step = double(clockNow) / (16.0 * sampleRateNow);
    d.noiseReload = noiseReload();
    for (size_t i = 0; i < 3; ++i)
    {
        d.toneStep[i] = period[i] < 2 ? 0.0 : d.step;
        d.toneLevel[i] = VOLUME_TABLE[volume[i]] / 16;
    }
    // The noise is unipolar: 0 or the attenuated level, at twice the weight of a tone.
    d.noiseHigh = VOLUME_TABLE[volume[3]] / 8;
    for (size_t i = 0; i < 4; ++i)
    {
        const bool audible = ((mutedNow >> i) & 1) == 0;
        const bool toLeft = audible && leftEnabled[i];
        const bool toRight = audible && rightEnabled[i];
        d.leftMask[i] = toLeft ? ~0 : 0;
        d.rightMask[i] = toRight ? ~0 : 0;
        d.loud[i] = volume[i] != 15;
        d.loudAndHeard[i] = d.loud[i] && (toLeft || toRight);
    }
    d.noise = NoiseFeedback(noiseTaps, noiseWidth, (noiseControl & 0x04) != 0);
    d.noiseMayCountInIntegers = d.fastNoise.prepare(d.step, d.noiseReload);
}

template <typename Sink>
void SN76489Chip::renderSamples(const Derived& d, const std::array<bool, 4>& followed, int numSamples,
                                Sink& sink) noexcept
{
    const double step = d.step;
    const double noiseStep = d.noiseReload;
    NoiseShifter shifter{lfsr, noiseFlipFlop, noiseOutput, d.noise};

    // The noise at its fastest reloads several times a sample, which integers count more cheaply
    // than doubles (UlpCounter): it renders apart from the tones, all at once when the sink does not
    // follow it (muted, panned off, at volume 15: it changes nothing shown), else added to the
    // tones' mix afterwards. Otherwise it steps in doubles beside the tones, at no cost a sample.
    const bool noiseFollowed = followed[3];
    UlpCounter fastNoise = d.fastNoise;
    const bool noiseApart = d.noiseMayCountInIntegers && fastNoise.startAt(noiseCounter);
    if (noiseApart && !noiseFollowed)
    {
        shifter.toggle(fastNoise.advance(numSamples));
        noiseCounter = fastNoise.value();
    }

    // A held tone (period 0 or 1) keeps its counter at 0. The other counters step one sample at a
    // time side by side: stepped together they cost about what one costs alone, and their edges come
    // every few dozen samples (exact jumps from edge to edge, binade by binade, measured slower).
    const std::array<double, 3> toneStep = d.toneStep;
    for (size_t i = 0; i < 3; ++i)
        if (period[i] < 2)
            toneCounter[i] = 0.0;
    const int noiseHigh = d.noiseHigh;
    Outputs out = currentOutputs();
    if (noiseApart)
        out.value[3] = 0;
    sink.set(out);

    // A channel the sink follows tells it each change of its value: one channel's change costs the
    // sink less than the four values anew.
    const auto settle = [&](size_t channel, int value)
    {
        if (followed[channel] && value != out.value[channel])
            sink.change(channel, out.value[channel], value);
        out.value[channel] = value;
    };
    const auto reloadTone = [&](size_t channel, double& counter)
    {
        toneOutput[channel] ^= uint8_t(reload(counter, period[channel]) & 1);
        settle(channel, toneValue(channel));
    };
    // A noise apart keeps its own counter: its lane stays at 0.
    FourCounters counters(toneCounter[0], toneCounter[1], toneCounter[2], noiseApart ? 0.0 : noiseCounter);
    const FourCounters steps(toneStep[0], toneStep[1], toneStep[2], noiseApart ? 0.0 : step);
    for (int k = 0; k < numSamples; ++k)
    {
        counters.subtract(steps);
        // One test for the four: an edge comes every few samples at most.
        if (counters.mayBeBelowZero())
        {
            double tone0 = counters.get<0>(), tone1 = counters.get<1>(), tone2 = counters.get<2>();
            double noise = counters.get<3>();
            // Half the noise's edges only lower its flip-flop: nothing to settle.
            if (noise < 0.0 && shifter.toggle(reload(noise, noiseStep)))
                settle(3, shifter.output != 0 ? noiseHigh : 0);
            if (tone0 < 0.0)
                reloadTone(0, tone0);
            if (tone1 < 0.0)
                reloadTone(1, tone1);
            if (tone2 < 0.0)
                reloadTone(2, tone2);
            counters = FourCounters(tone0, tone1, tone2, noise);
        }
        sink.write(k);
    }
    toneCounter = {counters.get<0>(), counters.get<1>(), counters.get<2>()};
    if (!noiseApart)
        noiseCounter = counters.get<3>();

    if (noiseFollowed && noiseApart)
    {
        sink.setNoiseLevel(noiseHigh);
        UlpCounter counter = fastNoise; // a copy whose address never leaves: it stays in registers
        for (int k = 0; k < numSamples; ++k)
        {
            shifter.toggle(counter.next());
            sink.addNoise(k, shifter.output != 0);
        }
        noiseCounter = counter.value();
    }
    lfsr = shifter.lfsr;
    noiseFlipFlop = shifter.flipFlop;
    noiseOutput = shifter.output;
}

namespace
{
/** The mix (and the scopes' four values) of every sample, worked out again only where it changes.
    withScopes is a template argument: a test of scope4 in the per-sample write costs as much as the write. */
template <bool withScopes> struct StereoSink
{
    float* left;
    float* right;
    float* scope4;
    std::array<int, 4> leftMask, rightMask; // ~0 where a channel reaches that side, else 0
    float mixLeft = 0.0f, mixRight = 0.0f;
    std::array<float, 4> scope{};
    float noiseLeft = 0.0f, noiseRight = 0.0f, noiseScope = 0.0f;

    template <typename Outputs> void set(const Outputs& out) noexcept
    {
        int sumLeft = 0; // at most 3 × 2047 + 4095: far inside 16 bits
        int sumRight = 0;
        for (size_t i = 0; i < 4; ++i)
        {
            sumLeft += out.value[i] & leftMask[i];
            sumRight += out.value[i] & rightMask[i];
            if constexpr (withScopes)
                scope[i] = float(out.value[i] * 8) / FULL_SCALE;
        }
        mixLeft = float(sumLeft) / FULL_SCALE;
        mixRight = float(sumRight) / FULL_SCALE;
    }

    /** One channel's value changes: the mix moves by the difference. The floats stay exact (multiples
        of 2^−15 under 2^−1), so the mix is the one of set() with the new values. */
    void change(size_t channel, int from, int to) noexcept
    {
        const int difference = to - from;
        mixLeft += float(difference & leftMask[channel]) / FULL_SCALE;
        mixRight += float(difference & rightMask[channel]) / FULL_SCALE;
        if constexpr (withScopes)
            scope[channel] = float(to * 8) / FULL_SCALE;
    }

    void write(int k) noexcept
    {
        left[k] = mixLeft;
        right[k] = mixRight;
        if constexpr (withScopes)
            std::copy(scope.begin(), scope.end(), scope4 + 4 * k);
    }

    /** The noise's value while its output bit is 1 (it is 0 otherwise). */
    void setNoiseLevel(int high) noexcept
    {
        noiseLeft = float(high & leftMask[3]) / FULL_SCALE;
        noiseRight = float(high & rightMask[3]) / FULL_SCALE;
        noiseScope = float(high * 8) / FULL_SCALE;
    }

    /** Adds the noise to sample k: the sums stay exact (multiples of 2^−15 under 2^−1), so the mix is
        the one of all four channels summed as integers first. */
    void addNoise(int k, bool high) noexcept
    {
        left[k] += high ? noiseLeft : 0.0f;
        right[k] += high ? noiseRight : 0.0f;
        if constexpr (withScopes)
            scope4[4 * k + 3] = high ? noiseScope : 0.0f;
    }
};

/** One left/right pair per channel and sample, channel c's planes c × stride apart. */
struct ChannelsSink
{
    float* left;
    float* right;
    size_t stride;
    std::array<int, 4> leftMask, rightMask; // ~0 where a channel reaches that side, else 0
    std::array<float, 4> valueLeft{}, valueRight{};
    float noiseLeft = 0.0f, noiseRight = 0.0f;

    template <typename Outputs> void set(const Outputs& out) noexcept
    {
        for (size_t i = 0; i < 4; ++i)
            change(i, 0, out.value[i]);
    }

    void change(size_t channel, int /*from*/, int to) noexcept
    {
        const float value = float(to) / FULL_SCALE;
        valueLeft[channel] = leftMask[channel] != 0 ? value : 0.0f;
        valueRight[channel] = rightMask[channel] != 0 ? value : 0.0f;
    }

    void write(int k) noexcept
    {
        for (size_t i = 0; i < 4; ++i)
        {
            left[i * stride + size_t(k)] = valueLeft[i];
            right[i * stride + size_t(k)] = valueRight[i];
        }
    }

    /** The noise's value while its output bit is 1 (it is 0 otherwise). */
    void setNoiseLevel(int high) noexcept
    {
        const float value = float(high) / FULL_SCALE;
        noiseLeft = leftMask[3] != 0 ? value : 0.0f;
        noiseRight = rightMask[3] != 0 ? value : 0.0f;
    }

    /** Sample k of the noise's planes (left silent by write()). */
    void addNoise(int k, bool high) noexcept
    {
        left[3 * stride + size_t(k)] = high ? noiseLeft : 0.0f;
        right[3 * stride + size_t(k)] = high ? noiseRight : 0.0f;
    }
};
} // namespace

void SN76489Chip::renderStereo(float* left, float* right, float* scope4, int numSamples) noexcept
{
    const Derived& d = derived();
    if (scope4 != nullptr)
    {
        // The scopes show every channel, muted or not.
        StereoSink<true> sink{left, right, scope4, d.leftMask, d.rightMask};
        renderSamples(d, d.loud, numSamples, sink);
    }
    else
    {
        StereoSink<false> sink{left, right, nullptr, d.leftMask, d.rightMask};
        renderSamples(d, d.loudAndHeard, numSamples, sink);
    }
}

void SN76489Chip::renderChannels(float* left, float* right, size_t planeStride, int numSamples) noexcept
{
    const Derived& d = derived();
    ChannelsSink sink{left, right, planeStride, d.leftMask, d.rightMask};
    renderSamples(d, d.loudAndHeard, numSamples, sink);
}
