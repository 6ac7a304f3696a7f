// One thread renders thousands of blocks while another loads, seeks, rewinds, changes every
// setting and mutes channels. Run under ThreadSanitizer and AddressSanitizer builds as well.
// The audio thread must never allocate or free: operator new/delete are counted per thread.

#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

namespace
{
// Only the audio thread sets this flag, so allocations on the test thread go uncounted. The
// counter is atomic because the test thread reads it.
thread_local bool countAllocations = false;
std::atomic<long> audioThreadAllocations{0};

void noteAllocation()
{
    if (countAllocations)
        audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}

// A size of 0 is raised to 1 so that malloc returns a distinct non-null pointer. When malloc
// fails, bad_alloc is thrown, as the throwing form of new requires.
void* countedAllocate(std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Deleting a null pointer frees nothing, so it is not counted.
void countedFree(void* p) noexcept
{
    if (p != nullptr)
        noteAllocation();
    std::free(p);
}
} // namespace

// These global replacements send every plain and array new and delete in the test binary through
// the counter.
void* operator new(std::size_t size)
{
    return countedAllocate(size);
}
void* operator new[](std::size_t size)
{
    return countedAllocate(size);
}
void operator delete(void* p) noexcept
{
    countedFree(p);
}
void operator delete[](void* p) noexcept
{
    countedFree(p);
}
// The sized forms ignore the size, because free needs none.
void operator delete(void* p, std::size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    countedFree(p);
}

namespace
{
// Adds up the first value of each frame (the first of six YM values or four SN values), so the
// pushed data is actually read while the sanitizers watch.
struct CountingSink : ScopeSink
{
    void pushYmSamples(const float* sixPerSample, int count) override
    {
        for (int i = 0; i < count; ++i)
            sum += sixPerSample[6 * i];
    }
    void pushSnSamples(const float* fourPerSample, int count) override
    {
        for (int i = 0; i < count; ++i)
            sum += fourPerSample[4 * i];
    }
    double sum = 0;
};

// Three variants differ in their data-bank byte (0x40 + variant), their step length (200 + 10 ×
// variant samples) and their loop: even variants loop from after the setup. Each of the 200 steps
// writes the PSG, an FM key, port 1, and one DAC command.
testing_support::VgmWriter tune(int variant)
{
    testing_support::VgmWriter w;
    w.dataBlock(0, std::vector<uint8_t>(4000, uint8_t(0x40 + variant)));
    w.bytes({0x90, 0, 0x02, 0, 0x2A, 0x91, 0, 0, 1, 0, 0x92, 0, 0x40, 0x1F, 0, 0});
    w.bytes({0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    w.ym(0, 0x2B, 0x80);
    if (variant % 2 == 0)
        w.loopHere();
    for (int i = 0; i < 200; ++i)
    {
        w.psg(uint8_t(0x80 | (i & 0x0F))).psg(uint8_t(4 + variant)).psg(uint8_t(0x90 | (i & 7)));
        w.ym(0, 0x28, uint8_t(i & 0xF0)).ym(1, 0xA0, uint8_t(i));
        // Command 0x80 | n writes a DAC byte and waits n samples (0 to 15). addSamples is given
        // the same n.
        w.bytes({uint8_t(0x80 | (i % 16))}).addSamples(uint32_t(i % 16));
        w.wait(200 + uint32_t(variant) * 10);
    }
    return w.end();
}
} // namespace

TEST(EngineThreading, RenderWhileTheMessageThreadChangesEverything)
{
    testing_support::TempFolder tmp;
    std::vector<juce::File> files;
    for (int v = 0; v < 3; ++v)
        files.push_back(tune(v).writeTo(tmp.file("t" + juce::String(v) + ".vgm")));

    PlaybackEngine engine;
    ASSERT_EQ(engine.loadFile(files[0]), VgmFile::LoadStatus::loaded);

    std::atomic<bool> stop{false};
    std::atomic<int> blocksDone{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(5000), right(5000);
            float ym[6], sn[4];
            CountingSink sink;
            std::minstd_rand random(7);
            countAllocations = true;
            // A self-check: one new plus one delete must count as 2. The exchange also resets the
            // count to 0 before rendering starts.
            delete new int(0); // the hook must see this pair
            if (audioThreadAllocations.exchange(0) != 2)
                ADD_FAILURE() << "allocation counting does not work";
            while (!stop.load())
            {
                // One block in eight is 2500 to 4499 frames, the rest 32 to 1031. Both stay below
                // the 5000-frame buffers.
                const int n = random() % 8 == 0 ? 2500 + int(random() % 2000) : 32 + int(random() % 1000);
                // The scope sink is passed on about half the blocks, so both the null and the
                // non-null paths run.
                engine.render(n, left.data(), right.data(), ym, sn, random() % 2 ? &sink : nullptr);
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(std::isfinite(left[size_t(i)]) && std::isfinite(right[size_t(i)]));
                blocksDone.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(20)); // a device waits between blocks
            }
            countAllocations = false;
        });

    std::minstd_rand random(11);
    int changes = 0;
    // The loop runs until there have been at least 3000 rendered blocks and at least 1000 changes.
    while (blocksDone.load() < 3000 || changes < 1000)
    {
        // Cases 0 to 12 change the engine. The remaining three values in sixteen fall to the
        // default branch, which only reads.
        switch (random() % 16)
        {
        case 0:
            engine.loadFile(files[random() % files.size()]);
            break;
        case 1:
            engine.seek(double(random() % 1000) / 100.0);
            break;
        case 2:
            engine.rewind();
            break;
        case 3:
            engine.setYmClock(7000000 + uint32_t(random() % 1000000));
            break;
        case 4:
            engine.setDeviceRate(random() % 2 ? 44100 : 96000);
            break;
        case 5:
            engine.setSnClock(3000000 + uint32_t(random() % 1000000));
            break;
        case 6:
            engine.setVgmRate(40000.0 + double(random() % 8000));
            break;
        case 7:
            engine.setFilterCutoff(500.0 + double(random() % 8000));
            break;
        case 8:
            engine.setSpeed(0.25 + double(random() % 8) / 4.0);
            break;
        case 9:
            engine.setPaused(random() % 2 == 0);
            break;
        case 10:
            // Indexes 0 to 9 cover every channel the engine mutes.
            engine.setChannelMuted(int(random() % 10), random() % 2 == 0);
            break;
        case 11:
            engine.setLadderFXThreshold(double(random() % 100) / 100000.0);
            engine.setLadderFXOffset(0.024);
            engine.setQuantizer(16.0 + double(random() % 8000));
            break;
        case 12:
            engine.setMainLevel(1.0f);
            engine.setYmLevel(float(random() % 10) / 10.0f);
            engine.setSnLevel(1.168f);
            break;
        default:
        {
            // What the user interface reads while playing.
            volatile double sink = engine.getPosition() + engine.getTotalLength() + engine.getSeekTarget();
            volatile bool flags = engine.isFinished() || engine.isSeeking() || engine.getLoopCount() > 0;
            (void)sink;
            (void)flags;
            // The fixtures carry no tags, and every file loaded is t0, t1 or t2, so both checks
            // hold whatever load is current.
            EXPECT_TRUE(engine.getTitle().isEmpty()); // the fixtures are untagged
            EXPECT_TRUE(engine.getFile().getFileName().startsWith("t"));
            break;
        }
        }
        ++changes;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
    }
    stop.store(true);
    audio.join();

    // The count was reset to 0 by the self-check, so any later allocation or free during rendering
    // shows up here.
    EXPECT_EQ(audioThreadAllocations.load(), 0) << "render allocated or freed memory";
}

namespace
{
/** Longest run of digital silence (both channels exactly 0) in a stretch of frames. */
struct SilenceRuns
{
    // current counts the run in progress and restarts at any frame that is not silent on both
    // sides. longest keeps the maximum across add calls, so a run spanning two blocks counts as
    // one.
    int current = 0, longest = 0;
    void add(const float* left, const float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            current = left[i] == 0.0f && right[i] == 0.0f ? current + 1 : 0;
            longest = std::max(longest, current);
        }
    }
};

/** A square PSG tone held for a minute: never silent while it plays. */
juce::File heldTone(const testing_support::TempFolder& tmp)
{
    testing_support::VgmWriter w;
    // Tone 1 gets period 0x4E at full volume, followed by 60 waits of one second each.
    w.psg(0x8E).psg(0x04).psg(0x90);
    for (int i = 0; i < 60; ++i)
        w.wait(44100);
    return w.end().writeTo(tmp.file("tone.vgm"));
}
} // namespace

TEST(EngineThreading, TweakStormsPausesRewindsAndVoiceCopiesNeverSilenceABlockOfTheListeningEngine)
{
    testing_support::TempFolder tmp;
    PlaybackEngine engine(PlaybackEngine::Purpose::listening);
    ASSERT_EQ(engine.loadFile(heldTone(tmp)), VgmFile::LoadStatus::loaded);
    engine.setPlaying(true); // the device pulls blocks: rewinds and copies go through the audio thread
    // The copy target is allocated before the audio thread starts counting.
    auto chipCopy = std::make_unique<YM2612Chip>();
    int rewinds = 0;

    std::atomic<bool> stop{false};
    std::atomic<int> blocksDone{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(1024), right(1024);
            float ym[6], sn[4];
            countAllocations = true;
            while (!stop.load())
            {
                engine.render(480, left.data(), right.data(), ym, sn, nullptr);
                for (size_t i = 0; i < 480; ++i)
                    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
                blocksDone.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            countAllocations = false;
        });

    // All ten tuning settings, the listening volume, pause, speed and mutes, as fast as they come.
    std::minstd_rand random(3);
    while (blocksDone.load() < 2000)
    {
        engine.setYmLevel(float(random() % 20) / 10.0f);
        engine.setYmClock(7000000 + uint32_t(random() % 1000000));
        engine.setLadderFXThreshold(double(random() % 100) / 1000.0);
        engine.setLadderFXOffset(double(random() % 100) / 1000.0);
        engine.setQuantizer(16.0 + double(random() % 8000));
        engine.setSnLevel(float(random() % 20) / 10.0f);
        engine.setSnClock(3000000 + uint32_t(random() % 1000000));
        engine.setMainLevel(float(random() % 20) / 10.0f);
        engine.setVgmRate(22050.0 + double(random() % 66150));
        engine.setFilterCutoff(50.0 + double(random() % 9950));
        engine.setDeviceGain(float(random() % 10) / 10.0f);
        engine.setSpeed(0.5 + double(random() % 4) / 2.0);
        // One pass in four pauses the engine.
        engine.setPaused(random() % 4 == 0);
        engine.setChannelMuted(int(random() % 10), random() % 2 == 0);
        if (random() % 32 == 0)
        {
            engine.rewind(); // a stop pressed twice, or play after the end
            ++rewinds;
        }
        if (random() % 32 == 0)
            engine.copyYmChip(*chipCopy); // what a pause reads its six voices from
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    }
    stop.store(true);
    audio.join();

    EXPECT_GT(rewinds, 0);
    // No skipped block means render never found the chip lock held, even while copies and rewinds
    // were running.
    EXPECT_EQ(engine.getSkippedBlocks(), 0u);
    EXPECT_EQ(audioThreadAllocations.load(), 0) << "render allocated or freed memory";
}

TEST(EngineThreading, TurningTheYmClockWhileATonePlaysLeavesNoGap)
{
    testing_support::TempFolder tmp;
    PlaybackEngine engine(PlaybackEngine::Purpose::listening);
    ASSERT_EQ(engine.loadFile(heldTone(tmp)), VgmFile::LoadStatus::loaded);
    std::vector<float> left(480), right(480);
    // The first 20 blocks are rendered before measuring, so the pre-roll silence is not counted as
    // a gap.
    for (int b = 0; b < 20; ++b) // past the converters' pre-roll
        engine.render(480, left.data(), right.data(), nullptr, nullptr, nullptr);

    // Two seconds of a knob drag: a new clock (and cutoff) every 10 ms block, each heard at once.
    SilenceRuns silence;
    for (int b = 0; b < 200; ++b)
    {
        // The clock moves by 10000 Hz per block, from 7.00 to 7.99 MHz, and repeats every 100
        // blocks.
        engine.setYmClock(7000000 + uint32_t(b % 100) * 10000);
        engine.setFilterCutoff(1000.0 + (b % 50) * 100.0);
        engine.render(480, left.data(), right.data(), nullptr, nullptr, nullptr);
        silence.add(left.data(), right.data(), 480);
    }
    EXPECT_LE(silence.longest, 48) << "frames of silence in a row (48 = 1 ms)";
    // The internal rate is the YM clock divided by 144. The last block has b = 199, so b % 100 =
    // 99 and the clock is 7990000 Hz, which gives 55486 in integer division.
    EXPECT_EQ(engine.getInternalRate(), (7000000u + 99u * 10000u) / 144u);
    // The factor is 48000 over the internal rate, about 0.86508 here, which means the device runs
    // at 48000 Hz.
    EXPECT_NEAR(engine.getResamplerFactor(), 48000.0 / engine.getInternalRate(), 1e-9);
}
