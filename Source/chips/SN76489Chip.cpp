#include "chips/SN76489Chip.h"

#include <algorithm>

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
            volume[latchedChannel] = uint8_t(data & 0x0F);
        else if (latchedChannel < 3)
            period[latchedChannel] = uint16_t((period[latchedChannel] & 0x3F0) | (data & 0x0F));
        else
            writeNoiseControl(data);
        return;
    }

    if (latchedVolume)
        volume[latchedChannel] = uint8_t(data & 0x0F);
    else if (latchedChannel < 3)
        period[latchedChannel] = uint16_t((period[latchedChannel] & 0x00F) | ((data & 0x3F) << 4));
    else
        writeNoiseControl(data);
}

void SN76489Chip::writeNoiseControl(uint8_t data) noexcept
{
    // Any write to the noise register, even of the same value, reloads the shift register.
    noiseControl = uint8_t(data & 0x07);
    lfsr = 0x8000;
}

void SN76489Chip::writeStereo(uint8_t data) noexcept
{
    for (int i = 0; i < numChannels; ++i)
    {
        rightEnabled[size_t(i)] = ((data >> i) & 1) != 0;
        leftEnabled[size_t(i)] = ((data >> (i + 4)) & 1) != 0;
    }
}

double SN76489Chip::currentStep() const noexcept
{
    return double(clock.load(std::memory_order_relaxed)) / (16.0 * sampleRate.load(std::memory_order_relaxed));
}

SN76489Chip::Outputs SN76489Chip::currentOutputs() const noexcept
{
    Outputs out;
    for (size_t i = 0; i < 3; ++i)
    {
        const int level = VOLUME_TABLE[volume[i]];
        // Periods 0 and 1 hold the output high: the flip-flop toggles faster than the DAC settles.
        out.value[i] = (period[i] < 2 || toneOutput[i] != 0 ? level : -level) / 16;
    }
    // The noise is unipolar: 0 or the attenuated level, at twice the weight of a tone.
    out.value[3] = VOLUME_TABLE[volume[3]] * noiseOutput / 8;
    return out;
}

void SN76489Chip::reloadExpiredCounters() noexcept
{
    for (size_t i = 0; i < 3; ++i)
    {
        while (toneCounter[i] < 0.0)
        {
            toneCounter[i] += period[i];
            toneOutput[i] ^= 1;
        }
    }
    while (noiseCounter < 0.0)
    {
        const int rate = noiseControl & 0x03;
        noiseCounter += rate < 3 ? NOISE_RELOAD[size_t(rate)] : (period[2] != 0 ? period[2] : 1);
        noiseFlipFlop ^= 1;
        if (noiseFlipFlop == 1)
        {
            noiseOutput = uint8_t(lfsr & 1);
            const bool white = (noiseControl & 0x04) != 0;
            // White noise feeds back the parity of the tapped bits; periodic noise recirculates bit 0.
            const unsigned feedback = white ? unsigned(__builtin_parity(lfsr & noiseTaps)) : lfsr & 1u;
            lfsr = uint16_t((lfsr >> 1) | (feedback << (noiseWidth - 1)));
        }
    }
}

template <typename EmitRun> void SN76489Chip::renderRuns(int numSamples, EmitRun&& emitRun) noexcept
{
    const double step = currentStep();
    // A tone of period 0 or 1 keeps its counter at 0: a zero step never takes it below.
    std::array<double, 3> toneStep{};
    for (size_t i = 0; i < 3; ++i)
    {
        if (period[i] < 2)
            toneCounter[i] = 0.0;
        toneStep[i] = period[i] < 2 ? 0.0 : step;
    }
    Outputs out = currentOutputs();
    // The counters live in locals between edges; every sample subtracts the step exactly as one
    // sample at a time would, so the counters (and the edges) do not depend on the block size.
    double tone0 = toneCounter[0], tone1 = toneCounter[1], tone2 = toneCounter[2], noise = noiseCounter;
    int runStart = 0;
    for (int k = 0; k < numSamples; ++k)
    {
        tone0 -= toneStep[0];
        tone1 -= toneStep[1];
        tone2 -= toneStep[2];
        noise -= step;
        if ((tone0 < 0.0) | (tone1 < 0.0) | (tone2 < 0.0) | (noise < 0.0))
        {
            emitRun(runStart, k, out);
            runStart = k;
            toneCounter = {tone0, tone1, tone2};
            noiseCounter = noise;
            reloadExpiredCounters();
            tone0 = toneCounter[0];
            tone1 = toneCounter[1];
            tone2 = toneCounter[2];
            noise = noiseCounter;
            out = currentOutputs();
        }
    }
    toneCounter = {tone0, tone1, tone2};
    noiseCounter = noise;
    emitRun(runStart, numSamples, out);
}

std::array<bool, 4> SN76489Chip::readAudible() const noexcept
{
    std::array<bool, 4> audible{};
    for (size_t i = 0; i < 4; ++i)
        audible[i] = !muted[i].load(std::memory_order_relaxed);
    return audible;
}

void SN76489Chip::renderStereo(float* left, float* right, float* scope4, int numSamples) noexcept
{
    const auto audible = readAudible();
    renderRuns(numSamples,
               [&](int begin, int end, const Outputs& out)
               {
                   if (begin == end)
                       return;
                   int sumLeft = 0; // at most 3 × 2047 + 4095: far inside 16 bits
                   int sumRight = 0;
                   std::array<float, 4> scope{};
                   for (size_t i = 0; i < 4; ++i)
                   {
                       scope[i] = float(out.value[i] * 8) / FULL_SCALE;
                       if (!audible[i])
                           continue;
                       if (leftEnabled[i])
                           sumLeft += out.value[i];
                       if (rightEnabled[i])
                           sumRight += out.value[i];
                   }
                   std::fill(left + begin, left + end, float(sumLeft) / FULL_SCALE);
                   std::fill(right + begin, right + end, float(sumRight) / FULL_SCALE);
                   if (scope4 != nullptr)
                       for (int k = begin; k < end; ++k)
                           std::copy(scope.begin(), scope.end(), scope4 + 4 * k);
               });
}

void SN76489Chip::renderChannels(float* left, float* right, size_t planeStride, int numSamples) noexcept
{
    const auto audible = readAudible();
    renderRuns(numSamples,
               [&](int begin, int end, const Outputs& out)
               {
                   for (size_t i = 0; i < 4; ++i)
                   {
                       const float value = float(out.value[i]) / FULL_SCALE;
                       const size_t plane = i * planeStride;
                       std::fill(left + plane + size_t(begin), left + plane + size_t(end),
                                 audible[i] && leftEnabled[i] ? value : 0.0f);
                       std::fill(right + plane + size_t(begin), right + plane + size_t(end),
                                 audible[i] && rightEnabled[i] ? value : 0.0f);
                   }
               });
}
