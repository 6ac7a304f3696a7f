/*
 * Checks the tuning option table against a PlaybackEngine: each option must change only its own
 * engine value as read back by readFrom, every default must lie within its limits, key lookup must
 * find an upper-cased key and reject an unknown one, and clock values must be truncated and held
 * to the unsigned 32-bit range.
 */
#include "export/TuningOptions.h"
#include "engine/PlaybackEngine.h"

#include <gtest/gtest.h>

TEST(TuningOptions, EverySettingSetsAndReadsItsOwnEngineValue)
{
    // A distinct in-range value per setting, applied alone, must come back through its own getter
    // and leave the other nine alone (catches a setter or getter wired to the wrong field).
    for (const auto& option : TuningOptions::OPTIONS)
    {
        PlaybackEngine engine;
        // Applying a default TuningOptions first gives every setting a known baseline to compare
        // against.
        TuningOptions{}.applyTo(engine);
        const auto before = TuningOptions::readFrom(engine);
        // Picks the point 37% of the way through the range, e.g. 0 to 100 gives 37.
        const double value = option.minimum + (option.maximum - option.minimum) * 0.37;
        // A value equal to the default could not show that the setter took effect, so it is moved
        // by one.
        const double wanted = value == option.defaultValue() ? value + 1.0 : value;
        option.applyTo(engine, wanted);
        const auto after = TuningOptions::readFrom(engine);
        for (const auto& other : TuningOptions::OPTIONS)
        {
            if (&other == &option)
                EXPECT_NEAR(after.*other.field, wanted, 1e-6 * std::max(1.0, wanted)) << option.key;
            else
                EXPECT_EQ(after.*other.field, before.*other.field) << option.key << " changed " << other.key;
        }
    }
}

TEST(TuningOptions, DefaultsAreInRangeAndKeysAreFound)
{
    for (const auto& option : TuningOptions::OPTIONS)
    {
        EXPECT_GE(option.defaultValue(), option.minimum) << option.key;
        EXPECT_LE(option.defaultValue(), option.maximum) << option.key;
        // An upper-cased key must still resolve to this same entry.
        EXPECT_EQ(TuningOptions::findOption(juce::String(option.key).toUpperCase().toRawUTF8()), &option);
    }
    EXPECT_EQ(TuningOptions::findOption("--volume"), nullptr);
}

TEST(TuningOptions, ClocksAreLimitedToTheirFieldAndTruncated)
{
    PlaybackEngine engine;
    const auto& ymClock = *TuningOptions::findOption("--ym-clock");
    const auto& snClock = *TuningOptions::findOption("--sn-clock");
    ymClock.applyTo(engine, 7000000.7);
    snClock.applyTo(engine, -5.0);
    // 7000000.7 is truncated to 7000000, and -5 is held at 0.
    EXPECT_EQ(engine.getYmClock(), 7000000u);
    EXPECT_EQ(engine.getSnClock(), 0u);
    snClock.applyTo(engine, 1e12);
    // 1e12 is held at 4294967295, the largest unsigned 32-bit value.
    EXPECT_EQ(engine.getSnClock(), 4294967295u);
}
