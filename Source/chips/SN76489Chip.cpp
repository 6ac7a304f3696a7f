#include "chips/SN76489Chip.h"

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

int SN76489Chip::stepTone(int channel, double step) noexcept
{
    const auto i = size_t(channel);
    const int level = VOLUME_TABLE[volume[i]];
    // Periods 0 and 1 hold the output high: the flip-flop toggles faster than the DAC settles.
    if (period[i] < 2)
    {
        toneCounter[i] = 0.0;
        return level / 16;
    }
    toneCounter[i] -= step;
    while (toneCounter[i] < 0.0)
    {
        toneCounter[i] += period[i];
        toneOutput[i] ^= 1;
    }
    return (toneOutput[i] != 0 ? level : -level) / 16;
}

int SN76489Chip::stepNoise(double step) noexcept
{
    noiseCounter -= step;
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
    // The noise is unipolar: 0 or the attenuated level, at twice the weight of a tone.
    return VOLUME_TABLE[volume[3]] * noiseOutput / 8;
}

SN76489Chip::Outputs SN76489Chip::advance() noexcept
{
    const double step = currentStep();
    Outputs out;
    for (int i = 0; i < 3; ++i)
        out.value[size_t(i)] = stepTone(i, step);
    out.value[3] = stepNoise(step);
    return out;
}

void SN76489Chip::renderStereo(float& left, float& right, float* scope4) noexcept
{
    const auto out = advance();
    int sumLeft = 0; // at most 3 × 2047 + 4095: far inside 16 bits
    int sumRight = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        scope4[i] = float(out.value[i] * 8) / FULL_SCALE;
        if (muted[i].load(std::memory_order_relaxed))
            continue;
        if (leftEnabled[i])
            sumLeft += out.value[i];
        if (rightEnabled[i])
            sumRight += out.value[i];
    }
    left = float(sumLeft) / FULL_SCALE;
    right = float(sumRight) / FULL_SCALE;
}

void SN76489Chip::renderChannels(float* left4, float* right4) noexcept
{
    const auto out = advance();
    for (size_t i = 0; i < 4; ++i)
    {
        const bool audible = !muted[i].load(std::memory_order_relaxed);
        left4[i] = audible && leftEnabled[i] ? float(out.value[i]) / FULL_SCALE : 0.0f;
        right4[i] = audible && rightEnabled[i] ? float(out.value[i]) / FULL_SCALE : 0.0f;
    }
}
