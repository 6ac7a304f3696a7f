// Resampler comparison: libresample (high quality) against libsoxr (high quality), both driven the way
// ChannelResampler drives them (mono, blocks of about 71 internal samples as in a 64-frame export
// batch), from the chip rate 53,266 Hz to 48 kHz and 44.1 kHz.
//
// Quality: passband flatness from 20 Hz to 20 kHz (spread of the gain in dB), the level left of a
// 24 kHz tone at a 44.1 kHz export (above its Nyquist frequency: whatever comes out is an alias),
// THD+N of a 1 kHz sine. Speed: input samples per second of a 53,266 → 48,000 Hz conversion.
//
// Usage: kelvane_resampler_quality   (prints one table; takes a few seconds)

#include <libresample.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double chipRate = 53266.0; // YM2612 clock 7,670,408 Hz ÷ 144
constexpr int blockSamples = 71;     // internal samples behind one 64-frame export batch at 48 kHz

/** A streaming mono converter: push input, collect every output sample. */
struct Converter
{
    virtual ~Converter() = default;
    virtual void push(const float* input, int numSamples, std::vector<float>& output) = 0;
};

struct LibresampleConverter final : Converter
{
    explicit LibresampleConverter(double ratio) : factor(ratio), handle(resample_open(1, 0.1, 6.0)) {}
    ~LibresampleConverter() override { resample_close(handle); }

    void push(const float* input, int numSamples, std::vector<float>& output) override
    {
        auto* in = const_cast<float*>(input);
        float converted[4096];
        while (numSamples > 0)
        {
            int used = 0;
            const int made = resample_process(handle, factor, in, numSamples, 0, &used, converted, 4096);
            output.insert(output.end(), converted, converted + std::max(made, 0));
            if (used <= 0 && made <= 0)
                break;
            in += used;
            numSamples -= used;
        }
    }

    double factor;
    void* handle;
};

struct SoxrConverter final : Converter
{
    SoxrConverter(double inRate, double outRate)
    {
        const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec(SOXR_HQ, 0);
        const auto runtime = soxr_runtime_spec(1);
        handle = soxr_create(inRate, outRate, 1, nullptr, &io, &quality, &runtime);
    }
    ~SoxrConverter() override { soxr_delete(handle); }

    void push(const float* input, int numSamples, std::vector<float>& output) override
    {
        float converted[4096];
        while (numSamples > 0)
        {
            size_t used = 0, made = 0;
            soxr_process(handle, input, size_t(numSamples), &used, converted, 4096, &made);
            output.insert(output.end(), converted, converted + made);
            if (used == 0 && made == 0)
                break;
            input += used;
            numSamples -= int(used);
        }
    }

    soxr_t handle = nullptr;
};

using Factory = std::function<std::unique_ptr<Converter>(double outRate)>;

/** Converts `seconds` of a sine of `hz` (amplitude 0.5) in export-sized blocks. */
std::vector<float> convertSine(const Factory& make, double outRate, double hz, double seconds)
{
    auto converter = make(outRate);
    std::vector<float> block(blockSamples), output;
    const long total = long(seconds * chipRate);
    for (long n = 0; n < total; n += blockSamples)
    {
        for (int i = 0; i < blockSamples; ++i)
            block[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * hz * double(n + i) / chipRate));
        converter->push(block.data(), blockSamples, output);
    }
    return output;
}

/** RMS over the last `seconds` of the output (past the converters' start-up). */
double tailRms(const std::vector<float>& v, double outRate, double seconds)
{
    const size_t count = std::min(v.size(), size_t(seconds * outRate));
    double sum = 0;
    for (size_t i = v.size() - count; i < v.size(); ++i)
        sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(std::max<size_t>(count, 1)));
}

double toDb(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

/** Largest minus smallest gain (dB) over tones from 20 Hz to 20 kHz. */
double passbandSpread(const Factory& make, double outRate)
{
    static constexpr double tones[] = {20,    50,    100,   500,   1000,  2000,  5000,  8000, 10000,
                                       12000, 14000, 16000, 17000, 18000, 19000, 19500, 20000};
    double lo = 1e9, hi = -1e9;
    const double inRms = 0.5 / std::sqrt(2.0);
    for (double hz : tones)
    {
        const double gain = toDb(tailRms(convertSine(make, outRate, hz, 1.5), outRate, 1.0) / inRms);
        lo = std::min(lo, gain);
        hi = std::max(hi, gain);
    }
    return hi - lo;
}

/** THD+N of a 1 kHz sine: the residual after removing the best-fitting 1 kHz sine, relative to it (dB). */
double thdPlusNoise(const Factory& make, double outRate)
{
    const auto out = convertSine(make, outRate, 1000.0, 2.0);
    const size_t count = size_t(outRate); // one second: a whole number of 1 kHz periods
    const size_t start = out.size() - count;
    double s = 0, c = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 2.0 * M_PI * 1000.0 * double(i) / outRate;
        s += out[start + i] * std::sin(w);
        c += out[start + i] * std::cos(w);
    }
    s *= 2.0 / double(count);
    c *= 2.0 / double(count);
    double residual = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 2.0 * M_PI * 1000.0 * double(i) / outRate;
        const double e = out[start + i] - (s * std::sin(w) + c * std::cos(w));
        residual += e * e;
    }
    const double signalRms = std::sqrt((s * s + c * c) / 2.0);
    return toDb(std::sqrt(residual / double(count)) / signalRms);
}

/** Input samples per second (millions) converted to 48 kHz, best of three runs of 20 s of signal. */
double speed(const Factory& make)
{
    std::vector<float> signal(size_t(20 * chipRate));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = float(0.3 * std::sin(0.05 * double(i)) + 0.2 * std::sin(0.37 * double(i)));
    double best = 0;
    for (int run = 0; run < 3; ++run)
    {
        auto converter = make(48000.0);
        std::vector<float> output;
        output.reserve(signal.size());
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t n = 0; n + blockSamples <= signal.size(); n += blockSamples)
            converter->push(signal.data() + n, blockSamples, output);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, double(signal.size()) / s / 1e6);
    }
    return best;
}
} // namespace

int main()
{
    const std::pair<std::string, Factory> converters[] = {
        {"libresample HQ", [](double outRate) { return std::make_unique<LibresampleConverter>(outRate / chipRate); }},
        {"libsoxr HQ", [](double outRate) { return std::make_unique<SoxrConverter>(chipRate, outRate); }},
    };
    std::printf("%-16s %14s %14s %16s %12s %12s %14s\n", "converter", "flat48k(dB)", "flat44k(dB)", "24kHz@44.1k(dB)",
                "THD+N48k", "THD+N44k", "speed(MS/s)");
    for (const auto& [name, make] : converters)
    {
        const double inRms = 0.5 / std::sqrt(2.0);
        const double alias = toDb(tailRms(convertSine(make, 44100.0, 24000.0, 1.5), 44100.0, 1.0) / inRms);
        std::printf("%-16s %14.3f %14.3f %16.1f %12.1f %12.1f %14.2f\n", name.c_str(), passbandSpread(make, 48000.0),
                    passbandSpread(make, 44100.0), alias, thdPlusNoise(make, 48000.0), thdPlusNoise(make, 44100.0),
                    speed(make));
    }
    return 0;
}
