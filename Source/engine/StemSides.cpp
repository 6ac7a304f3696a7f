#include "engine/StemSides.h"

#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"
#include "engine/VgmPlayer.h"

#include <memory>

namespace
{
constexpr int numYmStems = 6;
constexpr int numPsgStems = 4;

/** A pan state as one bit of a set of states: bit (2 × left + right). */
constexpr uint8_t stateBit(bool left, bool right) noexcept
{
    return uint8_t(1u << ((left ? 2 : 0) + (right ? 1 : 0)));
}

/** The sides of a stem that sounded in a set of pan states (bits: none, right, left, both). No state
    at all: the channel never sounds. */
constexpr StemSides SIDES_OF_STATES[16] = {
    StemSides::silent,    // never sounds
    StemSides::silent,    // none
    StemSides::rightOnly, // right
    StemSides::rightOnly, // right, none
    StemSides::leftOnly,  // left
    StemSides::leftOnly,  // left, none
    StemSides::separate,  // left, right
    StemSides::separate,  // left, right, none
    StemSides::equal,     // both
    StemSides::equal,     // both, none
    StemSides::separate,  // both, right ...
    StemSides::separate,  StemSides::separate, StemSides::separate, StemSides::separate, StemSides::separate,
};

bool isCleared(StemSides sides, int side) noexcept
{
    return sides == StemSides::silent || (sides == StemSides::leftOnly && side == 1) ||
           (sides == StemSides::rightOnly && side == 0);
}

bool isKeyedOn(const FMChannel& channel) noexcept
{
    for (int op = 0; op < 4; ++op)
        if (channel.getOperator(op)->keyOn)
            return true;
    return false;
}
} // namespace

StemPlan planStemSides(const VgmPlayer& player, bool* enablesDac)
{
    // The log's YM2612 writes go through the chip's own decoder into a chip that is never rendered.
    const auto ym = std::make_unique<YM2612Chip>();
    std::array<bool, numYmStems> mayHaveSounded{};
    bool dacEverEnabled = false;
    std::array<uint8_t, numYmStems + numPsgStems> states{};
    for (int p = 0; p < numPsgStems; ++p)
        states[size_t(numYmStems + p)] = stateBit(true, true);

    const auto visit = [&](const VgmEvent& event)
    {
        if (event.type == 0x4F)
        {
            // Bits 0-3 right enables, bits 4-7 left enables.
            for (int p = 0; p < numPsgStems; ++p)
                states[size_t(numYmStems + p)] |= stateBit((event.value >> (p + 4)) & 1, (event.value >> p) & 1);
            return;
        }
        if (event.type != 0x52 && event.type != 0x53)
            return;
        writeYM2612Register(*ym, uint8_t(event.type - 0x52), event.address, event.value);
        dacEverEnabled = dacEverEnabled || ym->dacEnabled;
        for (int c = 0; c < numYmStems; ++c)
        {
            const auto& channel = *ym->getChannel(c);
            if (isKeyedOn(channel) || (c == numYmStems - 1 && ym->dacEnabled))
                mayHaveSounded[size_t(c)] = true;
            if (mayHaveSounded[size_t(c)])
                states[size_t(c)] |= stateBit(channel.leftEnabled, channel.rightEnabled);
        }
    };
    player.forEachEvent([&](const VgmEvent& event, uint32_t) { visit(event); });
    // A loop pass starts in the state the previous pass ended in; the second is like every later one.
    if (player.looping)
        player.forEachEvent(
            [&](const VgmEvent& event, uint32_t index)
            {
                if (index >= player.loopEventIndex)
                    visit(event);
            });

    StemPlan plan{};
    for (size_t stem = 0; stem < plan.size(); ++stem)
        plan[stem] = SIDES_OF_STATES[states[stem]];
    if (enablesDac != nullptr)
        *enablesDac = dacEverEnabled;
    return plan;
}

SideSources routeStemSides(const StemPlan& plan, bool clearedFmIsZero, bool dacEnabled)
{
    SideSources sources{};
    // The first cleared side of FM channels 1-5 and of the sixth channel, once met.
    std::array<int, 2> clearedReference{-1, -1};
    for (int stem = 0; stem < int(plan.size()); ++stem)
    {
        for (int side = 0; side < 2; ++side)
        {
            auto& source = sources[size_t(2 * stem + side)];
            if (!isCleared(plan[size_t(stem)], side))
            {
                if (plan[size_t(stem)] == StemSides::equal && side == 1)
                    source = {SideSource::Kind::copy, uint8_t(2 * stem)};
                continue;
            }
            if (stem >= numYmStems || clearedFmIsZero)
            {
                source.kind = SideSource::Kind::zeros;
                continue;
            }
            int& reference = clearedReference[stem == numYmStems - 1 && dacEnabled ? 1 : 0];
            if (reference < 0)
                reference = 2 * stem + side;
            else
                source = {SideSource::Kind::copy, uint8_t(reference)};
        }
    }
    return sources;
}
