// The run forms of the YM2612's renders (a run of samples between two register writes, a DAC byte per
// sample) against the single-sample forms, bit for bit: runs shorter and longer than a chunk, writes
// between runs, the DAC switched on and off, mutes, pans and output settings off their defaults.

#include "YM2612TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace ym_test;

namespace
{
struct RunCase
{
    const char* name;
    std::function<void(YM2612Chip&)> setUp;
    std::vector<int> runs;                        // samples of each run, in order
    std::function<void(YM2612Chip&, int)> before; // writes before run k (may do nothing)
    bool dacBytes;                                // a DAC byte per sample, else dacValues is null
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

/** The chip state a later run or a snapshot sees. */
std::vector<int> stateOf(const YM2612Chip& chip)
{
    auto v = registerFields(chip);
    v.insert(v.end(), {chip.dacOutput, chip.egCounter, chip.egDividerCounter, chip.lfoCounter, chip.lfoStep});
    for (int c = 0; c < 6; ++c)
        v.push_back(chip.getChannel(c)->output);
    return v;
}

void noWrites(YM2612Chip&, int) {}

const RunCase runCases[] = {
    {"busy chip, one run over many chunks", setUpBusyChip, {1000}, noWrites, false},
    {"runs around the chunk size, keys changed between them",
     setUpBusyChip,
     {1, 127, 128, 129, 255, 256, 300},
     [](YM2612Chip& c, int k)
     {
         key(c, k % 6, k % 2 == 0 ? 0b0000 : 0b1011);
         writeChannel(c, (k + 2) % 6, 0xA4, uint8_t(0x20 + k));
     },
     false},
    {"DAC bytes every sample, DAC switched on and off, pans changed",
     setUpBusyChip,
     {90, 200, 3, 140, 400, 7},
     [](YM2612Chip& c, int k)
     {
         writeYM2612Register(c, 0, 0x2B, k % 3 == 2 ? 0x00 : 0x80);
         writeChannel(c, 5, 0xB4, uint8_t(0x40 << (k % 2)));
         writeChannel(c, k % 5, 0xB4, uint8_t(k % 4 << 6));
     },
     true},
    {"DAC on, no DAC bytes: the chip's own byte holds",
     [](YM2612Chip& c)
     {
         setUpBusyChip(c);
         writeYM2612Register(c, 0, 0x2B, 0x80);
         c.dacValue = 37;
     },
     {200, 50},
     [](YM2612Chip& c, int k) { c.dacValue = 200 + k; },
     false},
    {"mutes, a positive ladder threshold, a quantizer step that is not a power of two",
     [](YM2612Chip& c)
     {
         setUpBusyChip(c);
         c.setMuted(1, true);
         c.setMuted(4, true);
         c.setLadderFXThreshold(0.01);
         c.setQuantizer(100.0);
     },
     {129, 64, 333},
     [](YM2612Chip& c, int k)
     {
         c.setMuted(5, k == 1);
         writeYM2612Register(c, 0, 0x2B, 0x80);
     },
     true},
    {"quantizer off, LFO frequency changed between runs",
     [](YM2612Chip& c)
     {
         setUpBusyChip(c);
         c.setQuantizer(0.0);
     },
     {300, 300},
     [](YM2612Chip& c, int k) { writeYM2612Register(c, 0, 0x22, uint8_t(0x08 | (k + 5))); },
     true},
};

/** Runs a case through one render form on two chips, one sample by sample, the other in runs, and
    compares each run's output and the chips' state after it. */
template <typename RenderSingle, typename RenderRun>
void compareForms(const RunCase& c, RenderSingle renderSingle, RenderRun renderRun, const char* form)
{
    YM2612Chip single, runs;
    c.setUp(single);
    c.setUp(runs);
    int sample = 0;
    for (size_t k = 0; k < c.runs.size(); ++k)
    {
        SCOPED_TRACE(std::string(c.name) + ", " + form + ", run " + std::to_string(k));
        c.before(single, int(k));
        c.before(runs, int(k));
        const int n = c.runs[k];
        std::vector<int> dac(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            dac[size_t(i)] = ((sample + i) * 37 + (sample + i) / 5) & 0xFF;
        const int* dacValues = c.dacBytes ? dac.data() : nullptr;
        std::vector<float> expected, got;
        for (int i = 0; i < n; ++i)
        {
            if (dacValues != nullptr)
                single.dacValue = dacValues[i];
            renderSingle(single, i, n, expected);
        }
        renderRun(runs, dacValues, n, got);
        ASSERT_TRUE(sameBits(expected, got));
        ASSERT_EQ(stateOf(single), stateOf(runs));
        sample += n;
    }
}
} // namespace

TEST(YM2612RunForms, StereoRunGivesWhatSampleBySampleGives)
{
    for (const auto& c : runCases)
        compareForms(
            c,
            [](YM2612Chip& chip, int, int, std::vector<float>& out)
            {
                float left = 0.0f, right = 0.0f, scope[6]{};
                chip.renderStereo(left, right, scope);
                out.insert(out.end(), {left, right});
                out.insert(out.end(), scope, scope + 6);
            },
            [](YM2612Chip& chip, const int* dacValues, int n, std::vector<float>& out)
            {
                std::vector<float> left(static_cast<size_t>(n)), right(left.size()), scope(6 * left.size());
                chip.renderStereo(left.data(), right.data(), scope.data(), dacValues, n);
                for (size_t i = 0; i < size_t(n); ++i)
                {
                    out.insert(out.end(), {left[i], right[i]});
                    out.insert(out.end(), scope.begin() + long(6 * i), scope.begin() + long(6 * i + 6));
                }
            },
            "stereo");
}

TEST(YM2612RunForms, ChannelRunGivesWhatSampleBySampleGives)
{
    for (const auto& c : runCases)
        compareForms(
            c,
            [](YM2612Chip& chip, int i, int n, std::vector<float>& out)
            {
                // Laid out as the run form's planes, six a side, n samples each.
                if (i == 0)
                    out.assign(12 * size_t(n), 0.0f);
                float left[6], right[6];
                chip.renderChannels(left, right);
                for (size_t p = 0; p < 6; ++p)
                {
                    out[p * size_t(n) + size_t(i)] = left[p];
                    out[(6 + p) * size_t(n) + size_t(i)] = right[p];
                }
            },
            [](YM2612Chip& chip, const int* dacValues, int n, std::vector<float>& out)
            {
                // Planes further apart than the run is long: the stride is the caller's.
                const size_t stride = size_t(n) + 5;
                std::vector<float> left(6 * stride), right(6 * stride);
                chip.renderChannels(left.data(), right.data(), stride, dacValues, n);
                for (const auto* planes : {&left, &right})
                    for (size_t p = 0; p < 6; ++p)
                        out.insert(out.end(), planes->begin() + long(p * stride),
                                   planes->begin() + long(p * stride + size_t(n)));
            },
            "channels");
}
