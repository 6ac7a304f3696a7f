#include "export/TruePeakScanner.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int FILTER_TAPS = 49; // libebur128's interpolation filter
} // namespace

float TruePeakScanner::highestMagnitude(const float* values, size_t count, float start)
{
    float highest = start, lowest = -start;
    for (size_t i = 0; i < count; ++i)
    {
        highest = std::max(highest, values[i]);
        lowest = std::min(lowest, values[i]);
    }
    return std::max(highest, -lowest);
}

TruePeakScanner::TruePeakScanner(int numChannels, double sampleRate) : channels(numChannels)
{
    const int factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    if (factor > 1)
    {
        // Tap j of the sinc belongs to phase j % factor and looks back j / factor input samples.
        phases.resize(size_t(factor));
        for (int j = 0; j < FILTER_TAPS; ++j)
        {
            const double m = double(j) - double(FILTER_TAPS - 1) / 2.0;
            double c = std::abs(m) > 1.0e-9 ? std::sin(m * M_PI / factor) / (m * M_PI / factor) : 1.0;
            c *= 0.5 * (1.0 - std::cos(2.0 * M_PI * j / (FILTER_TAPS - 1)));
            if (std::abs(c) <= 1.0e-9)
                continue;
            phases[size_t(j % factor)].coefficients.push_back(float(c));
            phases[size_t(j % factor)].delays.push_back(j / factor);
            history = std::max(history, j / factor);
        }
    }
    lines.resize(size_t(numChannels));
}

void TruePeakScanner::addInterleaved(const float* frames, int numFrames)
{
    if (numFrames <= 0)
        return;
    const size_t count = size_t(numFrames);
    sum.resize(count);
    for (int c = 0; c < channels; ++c)
    {
        auto& line = lines[size_t(c)];
        line.resize(size_t(history) + count);
        float* block = line.data() + history;
        for (size_t i = 0; i < count; ++i)
            block[i] = frames[i * size_t(channels) + size_t(c)];
        peak = highestMagnitude(block, count, peak);

        for (const auto& phase : phases)
        {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (size_t t = 0; t < phase.coefficients.size(); ++t)
            {
                const float coefficient = phase.coefficients[t];
                const float* source = block - phase.delays[t];
                float* out = sum.data();
                for (size_t i = 0; i < count; ++i)
                    out[i] += coefficient * source[i];
            }
            peak = highestMagnitude(sum.data(), count, peak);
        }
        // The last `history` samples lead the next block.
        std::copy(line.end() - history, line.end(), line.begin());
    }
}
