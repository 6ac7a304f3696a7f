/*
 * Answers which track of a shared, read-only pack to load next, from the current index and play
 * mode; only setPack, clear and moveTo change the index, each keeping it inside the pack, and the
 * other methods only read it.
 */
#include "pack/PackQueue.h"

void PackQueue::setPack(std::shared_ptr<const Pack> newPack, int startIndex)
{
    pack = std::move(newPack);
    // A pack of 5 tracks started at index 9 begins on index 4; a null or empty pack leaves the
    // index at 0.
    index = pack != nullptr && !pack->isEmpty() ? juce::jlimit(0, pack->size() - 1, startIndex) : 0;
}

void PackQueue::clear()
{
    pack.reset();
    index = 0;
}

PackQueue::PlayMode PackQueue::nextMode(PlayMode current) noexcept
{
    switch (current)
    {
    case PlayMode::loopForever:
        return PlayMode::pack;
    case PlayMode::pack:
        return PlayMode::repeatPack;
    case PlayMode::repeatPack:
        return PlayMode::loopForever;
    }
    return PlayMode::loopForever;
}

int PackQueue::followingIndexAfter(int after) const noexcept
{
    if (!hasPack() || mode == PlayMode::loopForever)
        return -1;
    if (after + 1 < size())
        return after + 1;
    return mode == PlayMode::repeatPack ? 0 : -1;
}

int PackQueue::nextKeyIndex() const noexcept
{
    if (!hasPack())
        return -1;
    if (index + 1 < size())
        return index + 1;
    return mode == PlayMode::repeatPack ? 0 : -1;
}

int PackQueue::previousKeyIndex(double elapsedSeconds) const noexcept
{
    if (!hasPack())
        return -1;
    if (elapsedSeconds >= previousRestartSeconds)
        return index;
    if (index > 0)
        return index - 1;
    // On the first track within the restart window, repeatPack wraps to the last track; the other
    // modes stay on index 0.
    return mode == PlayMode::repeatPack ? size() - 1 : 0;
}

void PackQueue::moveTo(int newIndex) noexcept
{
    if (hasPack() && newIndex >= 0 && newIndex < size())
        index = newIndex;
}

juce::String PackQueue::trackLine() const
{
    if (!hasPack())
        return {};
    return Pack::numberText(index + 1, size()) + "/" + Pack::numberText(size(), size());
}
