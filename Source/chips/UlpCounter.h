#pragma once

#include <cstdint>

/**
    One of the SN76489's counters (a double that loses `step` each output sample and gains `reload`
    each time it falls below zero) kept as a whole number of the step's ulps, where that gives
    exactly the doubles one subtraction per sample gives.

    Why it is exact: below the top of the step's binade (2^(e+1) for a step in [2^e, 2^(e+1))), the
    multiples of the step's ulp 2^(e−52) are all doubles. When the counter, the step and the reload
    are such multiples and the counter and the reload lie below that top, every difference and sum
    the counter goes through is one too, so no operation rounds: the integers give the same values.
    Any number of samples then costs one division, and one sample a few integer operations. This is
    the noise at its fastest (rate 3 with a tone 3 period of 0 or 1: a reload of 1 against a step of
    about 4.2, so four or five reloads every sample), which stepping in doubles pays for per reload.
*/
class UlpCounter
{
public:
    /** Takes the counter in ulps if that is exact (see above); false leaves it to the doubles. */
    bool start(double counter, double step, double reload) noexcept
    {
        return prepare(step, reload) && startAt(counter);
    }

    /** The half of start() that depends on the step and the reload alone (kept while they stay). */
    bool prepare(double step, double reload) noexcept;

    /** The other half, after a prepare() that returned true. */
    bool startAt(double counter) noexcept;

    /** The counter as a double again. */
    double value() const noexcept { return double(counter) * ulp; }

    /** `samples` samples at once; returns the number of reloads. */
    int64_t advance(int samples) noexcept;

    /** One sample; returns the number of reloads (0 while the counter stays at 0 or above). */
    int next() noexcept
    {
        if (counter >= reload)
            return int(advance(1));
        // From [0, reload), a sample needs `fewest` reloads or one more: no division.
        const int64_t left = counter - step + fewest * reload;
        const bool extra = left < 0;
        counter = left + (extra ? reload : 0);
        return int(fewest) + (extra ? 1 : 0);
    }

private:
    int64_t counter = 0, step = 1, reload = 1; // in ulps of the step
    int64_t fewest = 0;                        // reloads every sample needs at least, from [0, reload)
    double ulp = 0.0;
    double ulpsPerUnit = 0.0;
    double top = 0.0; // the top of the step's binade: the counter must stay below it
};
