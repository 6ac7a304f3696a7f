// The pieces of the output pipeline: low-pass with glide, DC blocker, resampler queue.

#include "engine/ChannelResampler.h"
#include "engine/DcBlocker.h"
#include "engine/LowPassFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace
{
// Measures the magnitude response at one frequency: one second of a unit-amplitude sine goes
// through both channels in place, and the left channel's peak over the second half is returned, so
// the filter's start-up transient stays out of the reading.
double gainAt(LowPassFilter& f, double hz, double rate)
{
    const int n = int(rate);
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        l[size_t(i)] = r[size_t(i)] = float(std::sin(2 * M_PI * hz * i / rate));
    f.process(l.data(), r.data(), n);
    double peak = 0;
    for (int i = n / 2; i < n; ++i)
        peak = std::max(peak, double(std::abs(l[size_t(i)])));
    return peak;
}
} // namespace

TEST(LowPassFilter, FirstOrderButterworthResponse)
{
    // The rate and cutoff equal the engine's default internal rate and filter cutoff. At 10000 Hz,
    // for example, tan(0.590) ≈ 0.670 over tan(0.226) ≈ 0.230 gives a ratio near 2.91 and an
    // expected gain near 0.325. At the cutoff the ratio is 1 and the gain 0.707.
    constexpr double rate = 53266, cutoff = 3835;
    // Bilinear first order: |H| = 1 / sqrt(1 + (tan(πf/fs) / tan(πfc/fs))²), −3 dB at the cutoff.
    for (const double hz : {100.0, cutoff, 10000.0})
    {
        // A fresh filter for each frequency, so no state left by the previous sine affects the
        // measurement.
        LowPassFilter f(rate, cutoff);
        const double ratio = std::tan(M_PI * hz / rate) / std::tan(M_PI * cutoff / rate);
        EXPECT_NEAR(gainAt(f, hz, rate), 1.0 / std::sqrt(1 + ratio * ratio), 0.01) << hz << " Hz";
    }
    LowPassFilter dc(rate, cutoff);
    // Different constants on the two channels check that each channel is primed from its own first
    // sample.
    std::vector<float> l(2000, 0.5f), r(2000, -0.25f);
    dc.process(l.data(), r.data(), 2000);
    for (size_t i = 0; i < l.size(); ++i)
    {
        // Primed with the first input: a constant level passes unchanged from the first sample.
        ASSERT_NEAR(l[i], 0.5f, 1e-6) << i;
        ASSERT_NEAR(r[i], -0.25f, 1e-6) << i;
    }
}

TEST(LowPassFilter, ParameterChangesGlideLinearlyOver512Samples)
{
    LowPassFilter f(53266, 4000);
    EXPECT_EQ(f.getGlideRemaining(), 0) << "the first design takes effect at once";
    // A glide of 3000 Hz over 512 samples moves about 5.86 Hz per sample, so the cutoff is 3250
    // after 128 samples and 2500 after 256.
    f.setParameters(53266, 1000);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    f.process(l.data(), r.data(), 128);
    EXPECT_NEAR(f.getCurrentCutoff(), 4000 - 3000 * 0.25, 1e-6);
    f.process(l.data(), r.data(), 128);
    EXPECT_NEAR(f.getCurrentCutoff(), 2500, 1e-6);
    // 128 + 128 + 256 samples complete the 512-sample glide, so the cutoff must sit exactly on the
    // target with no glide left.
    f.process(l.data(), r.data(), 256);
    EXPECT_NEAR(f.getCurrentCutoff(), 1000, 1e-9);
    EXPECT_EQ(f.getGlideRemaining(), 0);
}

TEST(DcBlocker, ConstantInputStartsAndStaysAtZero)
{
    DcBlocker blocker(53266);
    std::vector<float> l(53266, -0.05f), r(53266, 0.3f);
    blocker.process(l.data(), r.data(), int(l.size()));
    for (size_t i = 0; i < l.size(); ++i)
    {
        // Exact equality, not a tolerance: the output must be zero from the very first sample, so
        // any settling from a zero state would fail here.
        ASSERT_EQ(l[i], 0.0f) << i;
        ASSERT_EQ(r[i], 0.0f) << i;
    }
}

TEST(DcBlocker, RemovesAStepOffsetWithinAFewTenthsOfASecondAndKeepsAudio)
{
    constexpr int rate = 53266;
    DcBlocker blocker(rate);
    std::vector<float> l(static_cast<size_t>(rate)), r(static_cast<size_t>(rate));
    for (int i = 0; i < rate; ++i)
        l[size_t(i)] = r[size_t(i)] = float((i < 100 ? 0.0 : -0.04) + 0.2 * std::sin(2 * M_PI * 440 * i / rate));
    blocker.process(l.data(), r.data(), rate);
    // Mean over the last half second: the offset is gone (5 Hz corner: time constant ~32 ms).
    const double mean = std::accumulate(l.begin() + rate / 2, l.end(), 0.0) / (rate / 2);
    EXPECT_NEAR(mean, 0.0, 1e-4);
    double peak = 0;
    for (int i = rate / 2; i < rate; ++i)
        peak = std::max(peak, double(std::abs(l[size_t(i)])));
    // A tolerance of 0.002 on a 0.2 peak allows about 1% loss at 440 Hz.
    EXPECT_NEAR(peak, 0.2, 0.002) << "440 Hz passes untouched";
}

TEST(ChannelResampler, ShortQueuePadsTheFrontWithZerosAndFullQueueDrops)
{
    ChannelResampler r(53266, 48000);
    // The factor is output rate over input rate, about 0.9011 here.
    EXPECT_NEAR(r.getFactor(), 48000.0 / 53266.0, 1e-12);
    // The pre-roll: zeros in the queue plus the silence the converter holds back from its warm-up.
    const int preroll = r.getNumHeld();
    EXPECT_GT(preroll, 0);
    EXPECT_LE(preroll, r.getPreroll());
    // The output is pre-filled with 1.0, so any zero found afterwards was written by pull.
    std::vector<float> in(2000, 0.5f), out(4096, 1.0f);

    r.pull(out.data(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f);

    // 2000 inputs at a factor of 0.9011 make about 1802 outputs, hence the upper bound of 1803 on
    // top of what remains of the pre-roll.
    r.push(in.data(), 2000);
    const int held = r.getNumHeld();
    EXPECT_GT(held, preroll - 16 + 1000);
    EXPECT_LE(held, r.getPreroll() - 16 + 1803) << "never more than the pre-roll and the conversion";
    // This asks for 10 more samples than are held: the shortfall must appear as zeros at the
    // front, and the last requested sample must be the newest held one.
    r.pull(out.data(), held + 10);
    for (int i = 0; i < 10 + preroll - 16; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f) << "zeros first, then the rest of the pre-roll";
    EXPECT_NE(out[size_t(held + 9)], 0.0f) << "then the held samples, oldest first";
    EXPECT_EQ(r.getNumHeld(), 0);

    // Twenty thousand inputs would make over 18000 outputs; the held count must stop at
    // queueCapacity rather than keep growing.
    for (int i = 0; i < 10; ++i)
        r.push(in.data(), 2000);
    EXPECT_EQ(r.getNumHeld(), ChannelResampler::queueCapacity);

    r.reset();
    // reset must restore the same pre-roll the constructor set up.
    EXPECT_EQ(r.getNumHeld(), preroll);
}

TEST(ChannelResampler, PrerollCoversTheConverterHoldBackAtEveryRateAndBlockSize)
{
    // Chip rates of the YM2612 clock range (7 to 8 MHz ÷ 144) to the export and device rates, fed
    // the way the engine feeds them: ⌈frames ÷ factor⌉ or ⌊frames ÷ factor⌋ inputs per pull.
    // After the pre-roll no pull may find the queue short, and none may overflow it.
    const double pairs[][2] = {{48611, 8000},  {53266, 44100},  {53266, 48000},
                               {55555, 96000}, {48611, 192000}, {53266, 22050}};
    for (const auto& [inRate, outRate] : pairs)
        for (int frames : {1, 64, 480, 2047})
        {
            ChannelResampler r(inRate, outRate);
            // The comma expression resets the resampler after each pass, so the second pass checks
            // that reset leaves as much pre-roll as construction did.
            for (int pass = 0; pass < 2; ++pass, r.reset())
            {
                // Sized for the rounded-up count plus margin: at 53266 → 8000 Hz with 2047 frames,
                // 2047 ÷ 0.1502 ≈ 13630 inputs per pull.
                std::vector<float> in(size_t(frames / r.getFactor()) + 2), out(static_cast<size_t>(frames));
                double surplus = 0.0;
                long n = 0, shortPulls = 0, overflows = 0;
                const long pulls = 400000 / frames + 20;
                for (long k = 0; k < pulls; ++k)
                {
                    const double exact = frames / r.getFactor();
                    // surplus is how many inputs have been pushed beyond the exact need. While it
                    // is below 1 the count is rounded up, otherwise down. For 532.66 per pull this
                    // gives 533, 533, 533, then 532 once surplus reaches 1.02.
                    const int count = int(surplus >= 1.0 ? std::floor(exact) : std::ceil(exact));
                    for (int i = 0; i < count; ++i)
                        in[size_t(i)] = float(0.3 * std::sin(0.05 * double(n++)));
                    r.push(in.data(), count);
                    // Checked after the push and before the pull, when the queue is at its
                    // fullest.
                    overflows += r.getNumHeld() == ChannelResampler::queueCapacity ? 1 : 0;
                    // A queue holding fewer than frames samples would make the pull pad with zeros
                    // in mid-stream.
                    shortPulls += r.getNumHeld() < frames ? 1 : 0;
                    r.pull(out.data(), frames);
                    surplus += count - exact;
                }
                EXPECT_EQ(shortPulls, 0) << inRate << " -> " << outRate << ", " << frames << " frames, pass " << pass;
                EXPECT_EQ(overflows, 0) << inRate << " -> " << outRate << ", " << frames << " frames, pass " << pass;
            }
        }
}

TEST(ChannelResampler, ConvertsASineToTheOutputRate)
{
    constexpr double inRate = 53266, outRate = 44100, hz = 1000;
    ChannelResampler r(inRate, outRate);
    std::vector<float> in(1024), out(900);
    long phase = 0;
    std::vector<float> all;
    for (int block = 0; block < 40; ++block)
    {
        for (auto& s : in)
            s = float(std::sin(2 * M_PI * hz * double(phase++) / inRate));
        r.push(in.data(), int(in.size()));
        // Never pulling more than is held keeps padding zeros out of the record. 1024 inputs make
        // about 848 outputs, so pulling at most 800 lets the queue grow.
        const int n = std::min(r.getNumHeld(), 800);
        r.pull(out.data(), n);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    // Count rising zero crossings over the second half: 1000 Hz at the output rate.
    int rises = 0, first = -1, last = -1;
    // Starting at the second half skips the pre-roll zeros and the converter's start-up.
    for (size_t i = all.size() / 2 + 1; i < all.size(); ++i)
        if (all[i - 1] <= 0 && all[i] > 0)
        {
            if (first < 0)
                first = int(i);
            last = int(i);
            ++rises;
        }
    ASSERT_GT(rises, 10);
    // rises − 1 whole periods span last − first samples. For example, 362 periods over 15964
    // samples give 362 × 44100 ÷ 15964 ≈ 1000 Hz.
    EXPECT_NEAR((rises - 1) * outRate / (last - first), hz, 2.0);
}
