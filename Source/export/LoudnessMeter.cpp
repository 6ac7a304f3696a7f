#include "export/LoudnessMeter.h"
#include "export/WiderVectors.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
/** Two doubles in one SSE register (or the target's equivalent): the left and right channel of a
    stereo pair run through the filters side by side. */
typedef double Pair __attribute__((vector_size(16)));

/** The K-weighting's two biquads: the high shelf (b0, b1, b2, a1, a2) and the high-pass (its
    numerator is 1, -2, 1; denominator 1, c1, c2). */
struct KWeightingCoefficients
{
    double b0, b1, b2, a1, a2, c1, c2;
};

/** Derived for an integral rate as libebur128 derives them (its constants), so that both meters
    filter alike at every rate. */
KWeightingCoefficients kWeightingFor(unsigned long rate)
{
    KWeightingCoefficients k{};
    double f0 = 1681.974450955533;
    const double gainDb = 3.999843853973347;
    double q = 0.7071752369554196;
    double kk = std::tan(M_PI * f0 / double(rate));
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + kk / q + kk * kk;
    k.b0 = (vh + vb * kk / q + kk * kk) / a0;
    k.b1 = 2.0 * (kk * kk - vh) / a0;
    k.b2 = (vh - vb * kk / q + kk * kk) / a0;
    k.a1 = 2.0 * (kk * kk - 1.0) / a0;
    k.a2 = (1.0 - kk / q + kk * kk) / a0;

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    kk = std::tan(M_PI * f0 / double(rate));
    k.c1 = 2.0 * (kk * kk - 1.0) / (1.0 + kk / q + kk * kk);
    k.c2 = (1.0 - kk / q + kk * kk) / (1.0 + kk / q + kk * kk);
    return k;
}

/** One channel's (or a stereo pair's) filter history: input, shelf output (the high-pass's input)
    and high-pass output, one and two samples back. */
template <typename Value> struct FilterHistory
{
    Value x1{}, x2{}, y1{}, y2{}, z1{}, z2{};
};

/**
    Runs `frames` frames (frame i is `load(i)`: a double, or a stereo pair; `loadFour(i, x)` puts
    frames i to i + 3 in x[0..3]) through both filters and returns the sum of the squared output.
    Direct form I, written so that each recurrence waits only on one multiply and one subtraction
    from the last output; the rest of a sample's work overlaps. Four frames a turn, so that the
    histories move along by renaming instead of register copies.
*/
template <typename Value, typename Load, typename LoadFour>
inline __attribute__((always_inline)) Value filterAndSquare(const KWeightingCoefficients& k, Load load,
                                                            LoadFour loadFour, int frames, FilterHistory<Value>& h)
{
    Value x1 = h.x1, x2 = h.x2, y1 = h.y1, y2 = h.y2, z1 = h.z1, z2 = h.z2;
    Value sum{};
    const auto step = [&](const Value x)
    {
        const Value y = (k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a2 * y2) - k.a1 * y1;
        const Value z = ((y - 2.0 * y1 + y2) - k.c2 * z2) - k.c1 * z1;
        sum += z * z;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
    };
    int i = 0;
    for (; i + 4 <= frames; i += 4)
    {
        Value x[4];
        loadFour(size_t(i), x);
        step(x[0]);
        step(x[1]);
        step(x[2]);
        step(x[3]);
    }
    for (; i < frames; ++i)
        step(load(size_t(i)));
    h = {x1, x2, y1, y2, z1, z2};
    return sum;
}

/** The four-frame load made of four single ones. */
template <typename Value, typename Load> auto fourOf(Load load)
{
    return [load](size_t i, Value* x)
    {
        for (size_t j = 0; j < 4; ++j)
            x[j] = load(i + j);
    };
}

// With AVX the stereo loop takes three-operand instructions: no register copies, about a third
// fewer instructions, which is what the loop is bound by.

/** A stereo pair's filters over two planes (frame i at left[i], right[i]). */
KELVANE_WIDER_VECTORS Pair filterPlanes(const KWeightingCoefficients& k, const float* left, const float* right,
                                        int frames, FilterHistory<Pair>& h)
{
    const auto load = [=](size_t i) { return Pair{double(left[i]), double(right[i])}; };
#if defined(__SSE2__)
    // Four frames of each plane in one load each, paired left and right by two unpacks.
    const auto loadFour = [=](size_t i, Pair* x)
    {
        const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
        const __m128 first = _mm_unpacklo_ps(l, r), second = _mm_unpackhi_ps(l, r);
        x[0] = Pair(_mm_cvtps_pd(first));
        x[1] = Pair(_mm_cvtps_pd(_mm_movehl_ps(first, first)));
        x[2] = Pair(_mm_cvtps_pd(second));
        x[3] = Pair(_mm_cvtps_pd(_mm_movehl_ps(second, second)));
    };
#else
    const auto loadFour = fourOf<Pair>(load);
#endif
    return filterAndSquare(k, load, loadFour, frames, h);
}

/** A stereo pair's filters over interleaved frames. */
KELVANE_WIDER_VECTORS Pair filterInterleaved(const KWeightingCoefficients& k, const float* frames, int count,
                                             FilterHistory<Pair>& h)
{
    const auto load = [=](size_t i) { return Pair{double(frames[2 * i]), double(frames[2 * i + 1])}; };
    return filterAndSquare(k, load, fourOf<Pair>(load), count, h);
}

/** One channel's filters over frames `stride` floats apart (the same expressions as a pair's lane). */
KELVANE_WIDER_VECTORS double filterOne(const KWeightingCoefficients& k, const float* samples, size_t stride, int frames,
                                       FilterHistory<double>& h)
{
    const auto load = [=](size_t i) { return double(samples[i * stride]); };
    return filterAndSquare(k, load, fourOf<double>(load), frames, h);
}

/** Whether the two channels of `frames` frames hold the same bits (planes: stride 1; interleaved: 2). */
bool sameChannels(const float* left, const float* right, int stride, int frames)
{
    if (stride == 1)
        return std::memcmp(left, right, size_t(frames) * sizeof(float)) == 0;
    for (int i = 0; i < frames; ++i)
        if (std::memcmp(left + 2 * i, right + 2 * i, sizeof(float)) != 0)
            return false;
    return true;
}

/** Whether every value is +0.0 or -0.0 (a NaN is not). */
bool allZeros(const float* values, size_t count)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t one = 0;
        std::memcpy(&one, values + i, sizeof one);
        bits |= one & 0x7fffffffu;
    }
    return bits == 0;
}

/** A history that decays below the smallest normal double is zero from then on (libebur128 does
    the same): denormal arithmetic is a hundred times slower. */
inline double flushTiny(double value)
{
    return std::abs(value) < DBL_MIN ? 0.0 : value;
}

inline Pair flushTiny(Pair value)
{
    return Pair{flushTiny(value[0]), flushTiny(value[1])};
}

/** libebur128's default channel weights (left, right, centre, unused, left and right surround). */
constexpr double CHANNEL_WEIGHTS[] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};

/** libebur128's histogram: bin i holds energies from -70 + i/10 LUFS up, and stands for the
    energy of its middle. The same expressions give the same doubles. */
struct Histogram
{
    double energies[LoudnessMeter::histogramBins];
    double boundaries[LoudnessMeter::histogramBins + 1];

    Histogram()
    {
        for (int i = 0; i < LoudnessMeter::histogramBins; ++i)
            energies[i] = std::pow(10.0, (double(i) / 10.0 - 69.95 + 0.691) / 10.0);
        for (int i = 1; i <= LoudnessMeter::histogramBins; ++i)
            boundaries[i] = std::pow(10.0, (double(i) / 10.0 - 70.0 + 0.691) / 10.0);
        boundaries[0] = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    }

    /** The bin of an energy at or above boundaries[0] (the top bin takes everything above it). */
    int indexOf(double energy) const
    {
        int low = 0, high = LoudnessMeter::histogramBins;
        do
        {
            const int middle = (low + high) / 2;
            if (energy >= boundaries[middle])
                low = middle;
            else
                high = middle;
        } while (high - low != 1);
        return low;
    }

    /** The first bin a gate at `threshold` lets through. */
    int firstBinAbove(double threshold) const
    {
        if (threshold < boundaries[0])
            return 0;
        const int index = indexOf(threshold);
        return threshold > energies[index] ? index + 1 : index;
    }

    static const Histogram& get()
    {
        static const Histogram histogram;
        return histogram;
    }
};

double energyToLoudness(double energy)
{
    return 10.0 * (std::log(energy) / std::log(10.0)) - 0.691;
}

using Histograms = std::vector<const std::vector<uint32_t>*>;

/** The integrated loudness of the gating blocks counted in `histograms` (an absolute gate at
    -70 LUFS, then a relative one 10 LU below the mean), as libebur128 takes it from its histogram;
    false when no block passes. */
bool gatedLoudness(const Histograms& histograms, double& lufs)
{
    const auto& bins = Histogram::get();
    double energy = 0.0;
    uint64_t count = 0;
    for (const auto* histogram : histograms)
        for (int j = 0; j < LoudnessMeter::histogramBins; ++j)
        {
            energy += (*histogram)[size_t(j)] * bins.energies[j];
            count += (*histogram)[size_t(j)];
        }
    if (count == 0)
        return false;
    const double relativeGate = energy / double(count) * 0.1; // -10 LU
    const int start = bins.firstBinAbove(relativeGate);
    energy = 0.0;
    count = 0;
    for (const auto* histogram : histograms)
        for (int j = start; j < LoudnessMeter::histogramBins; ++j)
        {
            energy += (*histogram)[size_t(j)] * bins.energies[j];
            count += (*histogram)[size_t(j)];
        }
    if (count == 0)
        return false;
    lufs = energyToLoudness(energy / double(count));
    return true;
}

/** The loudness range of the short-term blocks counted in `histograms`: from the 10th to the
    95th percentile of those within 20 LU of their mean, as libebur128 takes it (0 for none). */
double loudnessRange(const Histograms& histograms)
{
    const auto& bins = Histogram::get();
    uint64_t merged[LoudnessMeter::histogramBins] = {};
    uint64_t count = 0;
    double power = 0.0;
    for (const auto* histogram : histograms)
        for (int j = 0; j < LoudnessMeter::histogramBins; ++j)
        {
            merged[j] += (*histogram)[size_t(j)];
            count += (*histogram)[size_t(j)];
            power += (*histogram)[size_t(j)] * bins.energies[j];
        }
    if (count == 0)
        return 0.0;
    const double gate = power / double(count) * 0.01; // -20 LU
    const int start = bins.firstBinAbove(gate);
    count = 0;
    for (int j = start; j < LoudnessMeter::histogramBins; ++j)
        count += merged[j];
    if (count == 0)
        return 0.0;
    const auto low = uint64_t(double(count - 1) * 0.1 + 0.5);
    const auto high = uint64_t(double(count - 1) * 0.95 + 0.5);
    count = 0;
    int j = start;
    while (count <= low)
        count += merged[j++];
    const double lowEnergy = bins.energies[j - 1];
    while (count <= high)
        count += merged[j++];
    const double highEnergy = bins.energies[j - 1];
    return energyToLoudness(highEnergy) - energyToLoudness(lowEnergy);
}
} // namespace

struct LoudnessMeter::Weighting
{
    KWeightingCoefficients k;
    FilterHistory<Pair> pair;                  // stereo
    FilterHistory<double> single[maxChannels]; // any other channel count
};

double Loudness::peakDb() const
{
    return peak > 1.0e-10 ? 20.0 * std::log10(peak) : -200.0;
}

juce::String Loudness::describe() const
{
    if (!measured)
        return "not measured";
    const auto peakText = juce::String(peakDb(), 2) + " " + peakUnit();
    if (!hasIntegrated)
        return "silent, peak " + peakText;
    return juce::String(integratedLufs, 2) + " LUFS, LRA " + juce::String(rangeLu, 2) + " LU, peak " + peakText;
}

juce::String Loudness::describeShort() const
{
    if (!measured)
        return {};
    if (!hasIntegrated)
        return "SILENT";
    return juce::String(integratedLufs, 1) + " LUFS  " + juce::String(peakDb(), 1) + " " + peakUnit();
}

juce::String Loudness::toText() const
{
    if (!measured)
        return "-";
    return (hasIntegrated ? juce::String(integratedLufs, 4) : juce::String("-")) + " " + juce::String(rangeLu, 4) +
           " " + juce::String(peak, 6) + (peakIsTrue ? "" : " sample");
}

Loudness Loudness::fromText(const juce::String& text)
{
    Loudness result;
    const auto parts = juce::StringArray::fromTokens(text, " ", "");
    if (parts.size() != 3 && !(parts.size() == 4 && parts[3] == "sample"))
        return result;
    result.measured = true;
    result.hasIntegrated = parts[0] != "-";
    result.integratedLufs = result.hasIntegrated ? parts[0].getDoubleValue() : 0.0;
    result.rangeLu = parts[1].getDoubleValue();
    result.peak = parts[2].getDoubleValue();
    result.peakIsTrue = parts.size() == 3;
    return result;
}

LoudnessMeter::LoudnessMeter(int numChannels, double sampleRate, bool withTruePeak)
    : channels(juce::jlimit(1, maxChannels, numChannels)), truePeak(withTruePeak),
      weighting(std::make_unique<Weighting>()), blockHistogram(size_t(histogramBins)),
      shortTermHistogram(size_t(histogramBins))
{
    const auto rate = (unsigned long)std::lround(std::max(1.0, sampleRate));
    weighting->k = kWeightingFor(rate);
    hopFrames = int((rate + 5) / 10);
    for (int c = 0; c < channels && c < int(std::size(CHANNEL_WEIGHTS)); ++c)
        channelWeights[c] = CHANNEL_WEIGHTS[c];
    if (truePeak)
        truePeakScanner = std::make_unique<TruePeakScanner>(channels, sampleRate);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::addPlanes(const float* const* planes, int numFrames)
{
    if (numFrames <= 0)
        return;
    framesAdded += numFrames;
    const bool equalChannels = channels == 2 && sameChannels(planes[0], planes[1], 1, numFrames);
    if (truePeakScanner != nullptr)
        truePeakScanner->addPlanes(planes, numFrames);
    else
        for (int c = 0; c < (equalChannels ? 1 : channels); ++c)
            samplePeak = TruePeakScanner::highestMagnitude(planes[c], size_t(numFrames), samplePeak);

    // The planes are read where they are: the same sums as of interleaved frames, without a copy.
    const float* at[maxChannels] = {};
    std::copy(planes, planes + channels, at);
    while (numFrames > 0)
    {
        const int run = std::min(numFrames, hopFrames - framesInHop);
        filterAndSum(at, 1, run, equalChannels);
        for (int c = 0; c < channels; ++c)
            at[c] += run;
        numFrames -= run;
        framesInHop += run;
        if (framesInHop == hopFrames)
            endHop();
    }
}

void LoudnessMeter::addInterleaved(const float* frames, int numFrames)
{
    if (numFrames <= 0)
        return;
    framesAdded += numFrames;
    const bool equalChannels = channels == 2 && sameChannels(frames, frames + 1, 2, numFrames);
    if (truePeakScanner != nullptr)
        truePeakScanner->addInterleaved(frames, numFrames);
    else
        samplePeak = TruePeakScanner::highestMagnitude(frames, size_t(numFrames) * size_t(channels), samplePeak);

    while (numFrames > 0)
    {
        const int run = std::min(numFrames, hopFrames - framesInHop);
        const float* at[maxChannels] = {};
        for (int c = 0; c < channels; ++c)
            at[c] = frames + c;
        filterAndSum(at, channels, run, equalChannels);
        frames += size_t(run) * size_t(channels);
        numFrames -= run;
        framesInHop += run;
        if (framesInHop == hopFrames)
            endHop();
    }
}

void LoudnessMeter::filterAndSum(const float* const* channelStarts, int stride, int numFrames, bool equalChannels)
{
    auto& w = *weighting;
    if (equalChannels)
    {
        // Both lanes of the pair would run the same operations on the same values (the pair's
        // arithmetic is per lane, without fused steps): one channel's sum is each lane's, bit for
        // bit. Histories that differ only in the sign of a zero give the same sums, since a zero
        // term changes no sum of non-zero ones and a zero output squares to +0.
        const auto& h = w.pair;
        const bool historiesAgree = h.x1[0] == h.x1[1] && h.x2[0] == h.x2[1] && h.y1[0] == h.y1[1] &&
                                    h.y2[0] == h.y2[1] && h.z1[0] == h.z1[1] && h.z2[0] == h.z2[1];
        if (historiesAgree)
        {
            FilterHistory<double> one{h.x1[0], h.x2[0], h.y1[0], h.y2[0], h.z1[0], h.z2[0]};
            // Zeros through a history of zeros give zeros: a silent stretch adds 0 to the sums.
            const bool silent = one.x1 == 0.0 && one.x2 == 0.0 && one.y1 == 0.0 && one.y2 == 0.0 && one.z1 == 0.0 &&
                                one.z2 == 0.0 && allZeros(channelStarts[0], size_t(numFrames) * size_t(stride));
            if (!silent)
            {
                const double sum = filterOne(w.k, channelStarts[0], size_t(stride), numFrames, one);
                hopSums[0] += sum;
                hopSums[1] += sum;
                one = {flushTiny(one.x1), flushTiny(one.x2), flushTiny(one.y1),
                       flushTiny(one.y2), flushTiny(one.z1), flushTiny(one.z2)};
                w.pair = {Pair{one.x1, one.x1}, Pair{one.x2, one.x2}, Pair{one.y1, one.y1},
                          Pair{one.y2, one.y2}, Pair{one.z1, one.z1}, Pair{one.z2, one.z2}};
            }
            return;
        }
    }
    if (channels == 2)
    {
        const Pair sum = stride == 1 ? filterPlanes(w.k, channelStarts[0], channelStarts[1], numFrames, w.pair)
                                     : filterInterleaved(w.k, channelStarts[0], numFrames, w.pair);
        hopSums[0] += sum[0];
        hopSums[1] += sum[1];
        w.pair = {flushTiny(w.pair.x1), flushTiny(w.pair.x2), flushTiny(w.pair.y1),
                  flushTiny(w.pair.y2), flushTiny(w.pair.z1), flushTiny(w.pair.z2)};
        return;
    }
    const auto step = size_t(stride);
    for (int c = 0; c < channels; ++c)
    {
        auto& h = w.single[c];
        const float* in = channelStarts[c];
        const auto load = [=](size_t i) { return double(in[i * step]); };
        hopSums[c] += filterAndSquare(w.k, load, fourOf<double>(load), numFrames, h);
        h = {flushTiny(h.x1), flushTiny(h.x2), flushTiny(h.y1), flushTiny(h.y2), flushTiny(h.z1), flushTiny(h.z2)};
    }
}

void LoudnessMeter::endHop()
{
    double weighted = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        weighted += hopSums[c] * channelWeights[c];
        hopSums[c] = 0.0;
    }
    recentHops[hopsDone % shortTermHops] = weighted;
    weightedSquares += weighted;
    ++hopsDone;
    framesInHop = 0;

    // The mean square of the last `hops` hops, counted in `histogram` when above the -70 LUFS gate.
    auto count = [this](int hops, std::vector<uint32_t>& histogram)
    {
        double sum = 0.0;
        for (int back = 1; back <= hops; ++back)
            sum += recentHops[(hopsDone - back) % shortTermHops];
        const double energy = sum / (double(hops) * double(hopFrames));
        const auto& bins = Histogram::get();
        if (energy >= bins.boundaries[0])
            ++histogram[size_t(bins.indexOf(energy))];
    };
    // A 400 ms gating block every 100 ms; a 3 s short-term block every second.
    if (hopsDone >= 4)
        count(4, blockHistogram);
    if (hopsDone >= shortTermHops && hopsDone % 10 == 0)
        count(shortTermHops, shortTermHistogram);
}

Loudness LoudnessMeter::getResult() const
{
    return combine({this});
}

Loudness LoudnessMeter::combine(const std::vector<const LoudnessMeter*>& meters)
{
    Loudness result;
    Histograms blocks, shortTerms;
    for (const auto* meter : meters)
    {
        if (meter == nullptr || meter->framesAdded == 0)
            continue;
        blocks.push_back(&meter->blockHistogram);
        shortTerms.push_back(&meter->shortTermHistogram);
        result.peak = std::max(result.peak, meter->truePeakScanner != nullptr ? meter->truePeakScanner->getPeak()
                                                                              : double(meter->samplePeak));
        result.peakIsTrue = result.peakIsTrue && meter->truePeak;
    }
    if (blocks.empty())
        return result;
    result.measured = true;
    double lufs = 0.0;
    if (gatedLoudness(blocks, lufs) && std::isfinite(lufs))
    {
        result.hasIntegrated = true;
        result.integratedLufs = lufs;
    }
    const double range = loudnessRange(shortTerms);
    result.rangeLu = std::isfinite(range) ? range : 0.0;
    return result;
}
