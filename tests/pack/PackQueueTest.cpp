// Which track plays next in each play mode, and where previous and next go.

#include "pack/PackQueue.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

using Mode = PackQueue::PlayMode;

namespace
{
std::shared_ptr<const Pack> packOf(const testing_support::TempFolder& tmp, int tracks)
{
    const auto bytes = testing_support::VgmWriter().wait(100).end().build();
    for (int n = 1; n <= tracks; ++n)
        tmp.file(juce::String(n) + ".vgm").replaceWithData(bytes.data(), bytes.size());
    return Pack::read(tmp.folder).pack;
}
} // namespace

TEST(PackQueue, FollowingAndNextByPlayMode)
{
    testing_support::TempFolder tmp;
    PackQueue queue;
    // The second argument is the starting index; in the next test, 2 with 12 tracks shows as
    // "03/12".
    queue.setPack(packOf(tmp, 3), 0);
    // clang-format off
    const struct { Mode mode; int index; int following; int next; } cases[] = {
        {Mode::loopForever, 0, -1,  1}, {Mode::loopForever, 2, -1, -1},
        {Mode::pack,        0,  1,  1}, {Mode::pack,        2, -1, -1},
        {Mode::repeatPack,  1,  2,  2}, {Mode::repeatPack,  2,  0,  0},
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Each case sets the mode first, then moves, so each expectation depends only on that
        // case's mode and index. -1 means there is no track to go to.
        queue.setPlayMode(c.mode);
        queue.moveTo(c.index);
        // In loopForever, followingIndex is -1 even at the first track, while nextKeyIndex still
        // steps forward until the last track. In repeatPack, both wrap from the last track (2) to
        // 0.
        EXPECT_EQ(queue.followingIndex(), c.following) << int(c.mode) << " at " << c.index;
        EXPECT_EQ(queue.nextKeyIndex(), c.next) << int(c.mode) << " at " << c.index;
    }
    // The loop leaves the queue at index 2 of 3 tracks, shown one-based and zero-padded.
    EXPECT_EQ(queue.trackLine(), "03/03");
}

TEST(PackQueue, PreviousWithinThreeSecondsGoesBackOtherwiseRestarts)
{
    testing_support::TempFolder tmp;
    PackQueue queue;
    queue.setPack(packOf(tmp, 12), 2);
    queue.setPlayMode(Mode::pack);
    EXPECT_EQ(queue.trackLine(), "03/12");
    // Below 3.0 seconds into a track, the previous key gives the track before. From 3.0 on, it
    // gives the current index, so the track restarts.
    EXPECT_EQ(queue.previousKeyIndex(0.0), 1);
    EXPECT_EQ(queue.previousKeyIndex(2.99), 1);
    EXPECT_EQ(queue.previousKeyIndex(3.0), 2);
    EXPECT_EQ(queue.previousKeyIndex(95.0), 2);

    queue.moveTo(0);
    EXPECT_EQ(queue.previousKeyIndex(1.0), 0); // the first stays the first
    queue.setPlayMode(Mode::repeatPack);
    // In repeatPack, previous from the first track wraps to the last, index 11 of 12.
    EXPECT_EQ(queue.previousKeyIndex(1.0), 11);

    queue.moveTo(40); // out of range: ignored
    EXPECT_EQ(queue.getIndex(), 0);
    // nextMode cycles through the modes: repeatPack goes to loopForever, and loopForever goes to
    // pack.
    EXPECT_EQ(PackQueue::nextMode(Mode::repeatPack), Mode::loopForever);
    EXPECT_EQ(PackQueue::nextMode(Mode::loopForever), Mode::pack);
}
