// Loading and seeking off the calling thread: PreparedTune, PlaybackEngine::adoptTune and the
// seek request pair, and the TuneLoader job thread that drives them for the player.

#include "engine/TuneLoader.h"
#include "engine/PlaybackEngine.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <sys/stat.h>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
// A PSG tone held for `seconds`, titled `title`.
juce::File writeTone(const TempFolder& temp, const juce::String& name, double seconds, const char16_t* title = u"Tone")
{
    // The writer chains three PSG writes, one wait of `seconds * 44100` samples and the end
    // command. For 2.0 seconds the wait is 88200 samples, which `getTotalLength` later reports as
    // 2.0.
    VgmWriter w;
    w.psg(0x8F).psg(0x0F).psg(0x90).wait(uint32_t(seconds * 44100.0)).end();
    // The tag takes eleven strings; only the first, third and seventh are filled. The first is
    // what `getTitle` returns in the tests below.
    w.gd3({title, u"", u"Game", u"", u"", u"", u"Author", u"", u"", u"", u""});
    return w.writeTo(temp.file(name));
}

// Keeps the loader's job thread busy until release(): jobs queued meanwhile wait behind it.
struct LoaderGate
{
    // Set once by `release`; a second `set_value` would throw `std::future_error`, so each gate is
    // released exactly once.
    std::promise<void> opened;
    // Initialised from `opened`, so `opened` must stay declared first. Being shared lets every
    // held job wait on the same state.
    std::shared_future<void> gate{opened.get_future().share()};

    void holdUp(TuneLoader& loader, const juce::File& anyFile)
    {
        // A copy of the shared future goes into the callback, so the job waits on the gate's state
        // without touching the `LoaderGate` itself.
        auto wait = gate;
        // The callback blocks until `release`. Loads and seeks queued meanwhile are all still
        // pending when the test inspects the engine.
        loader.prepare(anyFile, [wait](std::unique_ptr<PreparedTune>) { wait.wait(); });
    }
    void release() { opened.set_value(); }
};
} // namespace

TEST(PreparedTune, RefusesWhatCannotPlayAndSaysWhy)
{
    TempFolder temp;
    // A complete one-second log image; only its first 40 bytes are written to disk below.
    const auto header = VgmWriter().psg(0x9F).wait(44100).end().build();
    // A download cut inside its header: the first 40 bytes of a log, a tune of no length.
    temp.file("cut.vgm").replaceWithData(header.data(), 40);
    // Text under a log extension, which must be classed as `notALog` rather than `missing` or
    // `unreadable`.
    temp.file("text.vgm").replaceWithText("Vgx not a log at all, just some words to read");
    // Opening a FIFO for reading blocks until a writer appears, so this case would hang unless
    // `prepare` decides `notAFile` without opening it.
    ASSERT_EQ(::mkfifo(temp.file("pipe.vgm").getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* name;
        VgmFile::LoadStatus status;
    };
    const Case cases[] = {
        {"cut.vgm", VgmFile::LoadStatus::noPlayableData}, {"text.vgm", VgmFile::LoadStatus::notALog},
        {"pipe.vgm", VgmFile::LoadStatus::notAFile},      {"absent.vgz", VgmFile::LoadStatus::missing},
        {"tone.vgm", VgmFile::LoadStatus::loaded},
    };
    // Written after the table, which only holds names; it must exist before the loop reads it.
    writeTone(temp, "tone.vgm", 1.0);
    for (const auto& c : cases)
    {
        // `prepare` never returns null here, even for failures, so status and reason can be read
        // for every case.
        const auto tune = PreparedTune::prepare(temp.file(c.name));
        ASSERT_NE(tune, nullptr);
        EXPECT_EQ(tune->getStatus(), c.status) << c.name;
        EXPECT_EQ(tune->ok(), c.status == VgmFile::LoadStatus::loaded) << c.name;
        EXPECT_EQ(tune->reason().isEmpty(), c.status == VgmFile::LoadStatus::loaded) << c.name;
    }

    // With the flag already set, `prepare` reports `cancelled` for a file that otherwise loads.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(PreparedTune::prepare(temp.file("tone.vgm"), &cancel)->getStatus(), VgmFile::LoadStatus::cancelled);
}

TEST(PreparedTune, AdoptingSwapsTheTuneInAndHandsThePreviousOneBack)
{
    TempFolder temp;
    PlaybackEngine engine;
    auto first = PreparedTune::prepare(writeTone(temp, "first.vgm", 2.0, u"First"));
    ASSERT_TRUE(first->ok());
    EXPECT_EQ(first->getTitle(), "First");
    EXPECT_DOUBLE_EQ(first->getTotalLength(), 2.0);
    // `adoptTune` returns the tune it replaced, and a fresh engine has none.
    EXPECT_EQ(engine.adoptTune(std::move(first)), nullptr) << "nothing played before";
    EXPECT_EQ(engine.getTitle(), "First");
    EXPECT_DOUBLE_EQ(engine.getTotalLength(), 2.0);

    auto second = PreparedTune::prepare(writeTone(temp, "second.vgm", 3.0, u"Second"));
    // The replaced tune comes back whole: its title and length are still readable after the swap.
    const auto previous = engine.adoptTune(std::move(second));
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previous->getTitle(), "First");
    EXPECT_DOUBLE_EQ(previous->getTotalLength(), 2.0);
    EXPECT_EQ(engine.getTitle(), "Second");
    EXPECT_EQ(engine.getFile(), temp.file("second.vgm"));
    EXPECT_DOUBLE_EQ(engine.getTotalLength(), 3.0);
}

TEST(PlaybackEngineSeek, TheNewestRequestWinsAndIsReportedFromTheRequestOn)
{
    TempFolder temp;
    PlaybackEngine engine;
    // Ten seconds, so every target below (at most 7.5) lies inside the tune.
    ASSERT_EQ(engine.loadFile(writeTone(temp, "tone.vgm", 10.0)), VgmFile::LoadStatus::loaded);
    // `requestSeek` only records a target; of three calls, just the last one (4.25) stays pending.
    for (double target : {1.0, 7.5, 4.25})
        engine.requestSeek(target);
    EXPECT_TRUE(engine.isSeeking());
    EXPECT_DOUBLE_EQ(engine.getSeekTarget(), 4.25);
    EXPECT_DOUBLE_EQ(engine.getPosition(), 0.0) << "nothing replayed yet";

    // Replays up to the pending target on the calling thread and clears the pending flag.
    engine.runRequestedSeek();
    EXPECT_FALSE(engine.isSeeking());
    EXPECT_NEAR(engine.getPosition(), 4.25, 1e-3);

    engine.runRequestedSeek(); // nothing requested: nothing moves
    EXPECT_NEAR(engine.getPosition(), 4.25, 1e-3);
    engine.requestSeek(2.0);
    // Drops the 2.0 request, so the next `runRequestedSeek` finds nothing to do and the position
    // stays at 4.25.
    engine.cancelRequestedSeek();
    EXPECT_FALSE(engine.isSeeking());
    engine.runRequestedSeek();
    EXPECT_NEAR(engine.getPosition(), 4.25, 1e-3);
}

TEST(TuneLoader, LoadsOffTheCallingThreadAndANewerLoadCancelsAnOlderOne)
{
    TempFolder temp;
    PlaybackEngine engine;
    const auto first = writeTone(temp, "first.vgm", 2.0, u"First");
    const auto second = writeTone(temp, "second.vgm", 3.0, u"Second");
    const auto third = writeTone(temp, "third.vgm", 4.0, u"Third");
    // The engine holds `first` before the loader exists, so the check after the queued loads can
    // tell that nothing was applied yet.
    ASSERT_EQ(engine.loadFile(first), VgmFile::LoadStatus::loaded);

    TuneLoader loader(engine);
    LoaderGate gate;
    // Occupies the job thread; the three loads below queue behind this job.
    gate.holdUp(loader, first);
    std::vector<std::pair<juce::File, VgmFile::LoadStatus>> outcomes;
    std::mutex outcomesLock;
    auto note = [&](const TuneLoader::Outcome& o)
    {
        // The callback may run off the test thread, so appends to `outcomes` go through the lock.
        const std::lock_guard<std::mutex> guard(outcomesLock);
        outcomes.emplace_back(o.file, o.status);
    };
    loader.load(second, note);
    loader.load(temp.file("missing.vgm"), note);
    loader.load(third, note);
    EXPECT_EQ(engine.getFile(), first) << "the calling thread returned before anything loaded";

    gate.release();
    // Fails instead of hanging if the queue does not drain.
    ASSERT_TRUE(loader.waitUntilIdle(10000));
    EXPECT_EQ(engine.getFile(), third);
    EXPECT_EQ(engine.getTitle(), "Third");
    // A newer load cancels older queued ones. `second` and `missing.vgm` report `cancelled` rather
    // than `loaded` or `missing`, in request order, and only `third` reaches the engine.
    const std::vector<std::pair<juce::File, VgmFile::LoadStatus>> expected{
        {second, VgmFile::LoadStatus::cancelled},
        {temp.file("missing.vgm"), VgmFile::LoadStatus::cancelled},
        {third, VgmFile::LoadStatus::loaded},
    };
    EXPECT_EQ(outcomes, expected);

    // A failed load leaves the tune as it was.
    loader.load(temp.file("missing.vgm"), note);
    ASSERT_TRUE(loader.waitUntilIdle(10000));
    // With nothing queued after it, the missing file reports its own status, and the engine keeps
    // `third`.
    EXPECT_EQ(outcomes.back().second, VgmFile::LoadStatus::missing);
    EXPECT_EQ(engine.getFile(), third);
}

TEST(TuneLoader, SeeksRunOnTheJobThreadAndOnlyTheNewestTargetIsReplayed)
{
    TempFolder temp;
    PlaybackEngine engine;
    const auto tone = writeTone(temp, "tone.vgm", 10.0);
    ASSERT_EQ(engine.loadFile(tone), VgmFile::LoadStatus::loaded);

    TuneLoader loader(engine);
    LoaderGate gate;
    gate.holdUp(loader, tone);
    // `isSeeking` turns true at request time, before the job thread runs, and only 6.5 remains as
    // the target.
    for (double target : {2.0, 9.0, 6.5})
        loader.seek(target);
    EXPECT_TRUE(engine.isSeeking()) << "pending from the request on";
    EXPECT_DOUBLE_EQ(engine.getSeekTarget(), 6.5);
    EXPECT_DOUBLE_EQ(engine.getPosition(), 0.0);

    gate.release();
    ASSERT_TRUE(loader.waitUntilIdle(10000));
    EXPECT_FALSE(engine.isSeeking());
    // The job thread replayed once, to the newest target.
    EXPECT_NEAR(engine.getPosition(), 6.5, 1e-3);

    // A load drops a seek that was meant for the tune it replaces.
    LoaderGate second;
    // A fresh gate is needed because the first one's promise is already set.
    second.holdUp(loader, tone);
    loader.seek(3.0);
    // Queued after the seek, the load discards it. The new tune starts at 0.0 rather than 3.0, and
    // a null callback is accepted.
    loader.load(writeTone(temp, "other.vgm", 5.0), nullptr);
    second.release();
    ASSERT_TRUE(loader.waitUntilIdle(10000));
    EXPECT_DOUBLE_EQ(engine.getPosition(), 0.0);
    EXPECT_FALSE(engine.isSeeking());
}

TEST(PreparedTune, WhileBlocksAreRenderedTheNextBlockSwapsTheTuneIn)
{
    TempFolder temp;
    PlaybackEngine engine;
    ASSERT_EQ(engine.loadFile(writeTone(temp, "first.vgm", 2.0, u"First")), VgmFile::LoadStatus::loaded);
    std::vector<float> left(256), right(256);
    // One rendered block makes the engine treat blocks as arriving.
    engine.render(256, left.data(), right.data(), nullptr, nullptr, nullptr);

    // Run on another thread because `adoptTune` blocks until the next block is rendered.
    auto adopted =
        std::async(std::launch::async, [&]
                   { return engine.adoptTune(PreparedTune::prepare(writeTone(temp, "second.vgm", 3.0, u"Second"))); });
    // Blocks are coming (one just started): the swap waits for the next one instead of taking
    // the render lock, which a block starting meanwhile would find busy.
    EXPECT_EQ(adopted.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Until that block, the old tune's length is still reported.
    EXPECT_DOUBLE_EQ(engine.getTotalLength(), 2.0);

    // This block performs the swap, and `adoptTune` then returns the first tune.
    engine.render(256, left.data(), right.data(), nullptr, nullptr, nullptr);
    ASSERT_EQ(adopted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(adopted.get()->getTitle(), "First");
    EXPECT_DOUBLE_EQ(engine.getTotalLength(), 3.0);
    // The swap waited for a block instead of holding the render lock, so no block found it busy.
    EXPECT_EQ(engine.getSkippedBlocks(), 0u);
}

TEST(TuneLoader, NoBlockIsSkippedThroughLoadsAndSeeksWhilePlaying)
{
    TempFolder temp;
    PlaybackEngine engine;
    std::vector<juce::File> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(writeTone(temp, "tone" + juce::String(i) + ".vgz", 20.0 + i));
    ASSERT_EQ(engine.loadFile(files[0]), VgmFile::LoadStatus::loaded);

    std::atomic<bool> stop{false};
    // Counts rendered blocks, so `whileRendering` can see the audio thread is active.
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            std::vector<float> left(512), right(512);
            while (!stop.load())
            {
                engine.render(512, left.data(), right.data(), nullptr, nullptr, nullptr);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a device period
            }
        });
    // Each change is asked for while blocks are being rendered back to back.
    auto whileRendering = [&blocks]
    {
        // Waits for two more blocks, so each request is made while rendering continues.
        const long from = blocks.load();
        while (blocks.load() < from + 2)
            std::this_thread::yield();
    };
    {
        TuneLoader loader(engine);
        // `round % 3` cycles the three files. Each round's last seek is `12.0 + round * 0.1`; for
        // round 5 that is 12.5.
        for (int round = 0; round < 12; ++round)
        {
            whileRendering();
            loader.load(files[size_t(round % 3)], nullptr);
            ASSERT_TRUE(loader.waitUntilIdle(10000));
            for (double target : {5.0, 1.5, 12.0})
            {
                whileRendering();
                loader.seek(target + round * 0.1);
            }
            ASSERT_TRUE(loader.waitUntilIdle(10000));
            // The audio thread plays on after the swap, at many times real time.
            EXPECT_GE(engine.getPosition(), 12.0 + round * 0.1 - 1e-6) << round;
            // The upper bound allows two seconds of playback rendered between the seek and this
            // check.
            EXPECT_LT(engine.getPosition(), 12.0 + round * 0.1 + 2.0) << round;
        }
    }
    // The loader was destroyed at the end of the scope above, while the audio thread was still
    // rendering.
    stop.store(true);
    audio.join();
    // Neither the loads, the seeks nor the loader's teardown made a render call find the engine
    // busy.
    EXPECT_EQ(engine.getSkippedBlocks(), 0u);
}
