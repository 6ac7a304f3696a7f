#pragma once

#include "patch/PatchBank.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/**
    Writes the patch bank of a tune on a thread of its own, for the player: loads the file afresh
    (the playing tune is not touched), collects its voices and writes "<tune> - bank" into the
    chosen folder. Progress is an atomic fraction; `onFinished` is called once on the job's
    thread with a sentence for a person. Cancel with signalThreadShouldExit().
*/
class PatchBankJob : public juce::Thread
{
public:
    PatchBankJob(const juce::File& tune, const juce::File& destinationFolder);
    ~PatchBankJob() override;

    void run() override;

    double getProgress() const noexcept { return progress.load(); }
    /** The folder the bank goes to: "<tune> - bank" in the destination. */
    static juce::File bankFolderFor(const juce::File& tune, const juce::File& destinationFolder);
    /** The bank's name: the game of the tune's tags, else the file name; legal as a file name. */
    static juce::String bankNameFor(const juce::File& tune, const juce::String& game);

    /** Set before start; called with (succeeded, message) when the job ends, cancelled included. */
    std::function<void(bool, const juce::String&)> onFinished;

private:
    const juce::File tune, destination;
    std::atomic<double> progress{0.0};
};
