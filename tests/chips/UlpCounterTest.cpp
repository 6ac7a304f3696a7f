#include "chips/UlpCounter.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
/** What the chip does in doubles: one subtraction per sample, reloads until back at zero or above. */
int64_t stepInDoubles(double& counter, double step, double reload, int samples)
{
    int64_t reloads = 0;
    for (int k = 0; k < samples; ++k)
    {
        counter -= step;
        while (counter < 0.0)
        {
            counter += reload;
            ++reloads;
        }
    }
    return reloads;
}
} // namespace

// The integer counter gives the very doubles (and reload counts) of the per-sample subtractions, in
// runs and one sample at a time, for the steps of the clocks and rates in use (the chip rate's step
// of exactly 1 among them), from counters the doubles themselves produced.
TEST(UlpCounter, MatchesPerSampleDoubles)
{
    const double clocks[] = {3579545.0, 4000000.0, 3579540.0, 7670453.0 / 2.0};
    const double rates[] = {44100.0, 48000.0, 96000.0, 53267.0, 55466.0, 22050.0};
    std::mt19937 random(19);
    int started = 0;
    for (double clock : clocks)
    {
        std::vector<double> steps;
        for (double rate : rates)
            steps.push_back(clock / (16.0 * rate));
        steps.push_back(1.0); // rendering at clock/16
        for (double step : steps)
        {
            for (int trial = 0; trial < 400; ++trial)
            {
                const double reload = double(1 + random() % 7);
                double reference = 0.0;
                stepInDoubles(reference, step, reload, int(random() % 50)); // a counter the chip could hold
                UlpCounter counter;
                if (!counter.start(reference, step, reload))
                    continue;
                ++started;
                const int samples = int(random() % 3000);
                if (trial % 2 == 0)
                {
                    ASSERT_EQ(counter.advance(samples), stepInDoubles(reference, step, reload, samples))
                        << "step " << step << " reload " << reload;
                    ASSERT_EQ(counter.value(), reference);
                }
                else
                {
                    for (int k = 0; k < samples % 200; ++k)
                    {
                        ASSERT_EQ(counter.next(), stepInDoubles(reference, step, reload, 1))
                            << "step " << step << " reload " << reload << " sample " << k;
                        ASSERT_EQ(counter.value(), reference);
                    }
                }
            }
        }
    }
    EXPECT_GT(started, 5000); // most trials do run in integers (reloads under the binade's top)
}

// Where rounding could happen (a reload at or above the top of the step's binade, a counter off the
// ulp grid), the counter declines and the doubles step as before.
TEST(UlpCounter, DeclinesWhereDoublesRound)
{
    const double step = 3579545.0 / (16.0 * 44100.0); // in [4, 8)
    UlpCounter counter;
    EXPECT_TRUE(counter.start(0.5, step, 1.0));
    EXPECT_TRUE(counter.start(7.5, step, 7.0));
    EXPECT_FALSE(counter.start(0.5, step, 8.0));  // the top of [4, 8)
    EXPECT_FALSE(counter.start(0.5, step, 16.0)); // noise rate 0
    EXPECT_FALSE(counter.start(9.0, step, 1.0));  // the counter above the top
    EXPECT_FALSE(counter.start(0x1p-60, step, 1.0));
    EXPECT_FALSE(counter.start(-1.0, step, 1.0));
    EXPECT_FALSE(counter.start(0.5, 0.0, 1.0));
}
