/*
 * Sends debug lines through one process-wide sink kept in an atomic function pointer, so any
 * thread may log while another swaps the sink.
 */
#include "base/DebugLog.h"

#include <atomic>

namespace
{
std::atomic<DebugSink> currentSink{&platformDebugSink};
} // namespace

void platformDebugSink(const juce::String& line)
{
    juce::Logger::outputDebugString(line);
}

void debugLog(const juce::String& line)
{
    // The pointer is loaded once, so a concurrent swap cannot slip between the null check and the
    // call; a null sink drops the line.
    if (const auto sink = currentSink.load(std::memory_order_acquire))
        sink(line);
}

DebugSink setDebugSink(DebugSink sink) noexcept
{
    return currentSink.exchange(sink, std::memory_order_acq_rel);
}
