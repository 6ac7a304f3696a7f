/*
 * Derives one log's "as recorded" timing from its parsed header. Each chip's header clock is
 * sorted by sourceOf into used, absent, not used or implausible, and fallBackTo puts the fixed
 * clock wherever the header's is not used. The volume and loop bytes become a gain and a pass
 * count.
 */
#include "engine/RecordedTiming.h"

#include <algorithm>
#include <cmath>

namespace
{
RecordedTiming::ClockSource sourceOf(uint32_t headerClock, bool written, uint32_t minimum, uint32_t maximum)
{
    using Source = RecordedTiming::ClockSource;
    // A zero clock means the header gives none, and whether the log writes to the chip decides
    // between absent and notUsed.
    if (headerClock == 0)
        return written ? Source::absent : Source::notUsed;
    return headerClock >= minimum && headerClock <= maximum ? Source::header : Source::implausible;
}
} // namespace

RecordedTiming RecordedTiming::fromHeader(const VgmInfo& info, uint32_t fixedYmClock, uint32_t fixedSnClock) noexcept
{
    RecordedTiming timing;
    timing.headerYmClock = info.headerYmClock;
    timing.headerSnClock = info.headerSnClock;
    timing.ymSource = sourceOf(info.headerYmClock, info.ymWrites > 0, minimumYmClock, maximumYmClock);
    timing.snSource = sourceOf(info.headerSnClock, info.snWrites > 0, minimumSnClock, maximumSnClock);
    timing.fallBackTo(fixedYmClock, fixedSnClock);
    timing.gain = float(volumeGain(info.volumeModifier));
    timing.loopModifier = info.loopModifier;
    // The loop base byte is read as signed, so 0xFF gives -1.
    timing.loopBase = int(int8_t(info.loopBase));
    return timing;
}

void RecordedTiming::fallBackTo(uint32_t fixedYmClock, uint32_t fixedSnClock) noexcept
{
    ymClock = ymSource == ClockSource::header ? headerYmClock : fixedYmClock;
    snClock = snSource == ClockSource::header ? headerSnClock : fixedSnClock;
}

double RecordedTiming::volumeGain(uint8_t modifier) noexcept
{
    int v = modifier <= 0xC0 ? int(modifier) : int(modifier) - 256;
    if (v == -63)
        v = -64;
    return std::exp2(v / 32.0);
}

uint32_t RecordedTiming::loopPasses(uint32_t requested, uint8_t modifier, int base) noexcept
{
    const int64_t scale = modifier == 0 ? 16 : modifier;
    // 64-bit arithmetic keeps UINT32_MAX × 255 from overflowing. For example, requested 2,
    // modifier 0x20 and base 1 give (64 + 8) / 16 - 1 = 3 passes.
    const int64_t passes = (int64_t(requested) * scale + 8) / 16 - base;
    return uint32_t(std::clamp<int64_t>(passes, 1, UINT32_MAX));
}
