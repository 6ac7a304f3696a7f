#pragma once

#include "engine/VgmFile.h"
#include "patch/PatchBank.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Pack;

/**
    Writes the patch bank of a tune or of a whole pack: one bank across every track, in pack order,
    into "<tune or pack> - bank" in a chosen folder. The voices are named after the game of the
    first track that has a game tag (else the tune's or pack's name).

    `make` does the work on the calling thread (the render tool); the job runs it on a thread of its
    own (the player's pause screen): progress is an atomic fraction, `onFinished` is called once on
    the job's thread with the result. Cancel with signalThreadShouldExit().

    Each track is read afresh (the playing tune is not touched) and freed before the next, so a
    pack costs the memory of its largest track. A track that cannot be read is skipped and named
    in the result and in bank.json; a bank that reaches PatchBank::maxVoices stops there and
    writes the voices it has, marked incomplete.
*/
class PatchBankJob : public juce::Thread
{
public:
    /** One tune of a bank: its name in the index and how to read it (from any thread). */
    struct Tune
    {
        juce::String name;
        std::function<VgmFile::LoadResult()> load;
    };

    /** A bank's tunes and names: one log, or a pack's tracks in order. */
    struct Source
    {
        std::vector<Tune> tunes;
        juce::String name; // the folder's "<name> - bank" and the voices' fallback name
    };
    static Source tuneSource(const juce::File& tune);
    static Source packSource(std::shared_ptr<const Pack> pack);

    struct Result
    {
        enum class Outcome
        {
            written,      // at least one voice
            empty,        // no track keys an FM voice: bank.json lists none
            limitReached, // stopped at PatchBank::maxVoices; those are written
            cancelled,
            failed, // nothing could be read, or a file could not be written
        };
        Outcome outcome = Outcome::failed;
        juce::File folder;
        int voices = 0;
        int tracks = 0;            // tracks that went into the bank
        juce::StringArray skipped; // "<track>: <reason>"
        juce::String message;      // one sentence for a person

        bool ok() const noexcept { return outcome == Outcome::written || outcome == Outcome::empty; }
    };

    /** The folder a bank of `source` goes to: "<name> - bank" in the destination. */
    static juce::File bankFolderFor(const Source& source, const juce::File& destinationFolder);
    /** The voices' name: the first game tag among `games`, else `fallback`; legal as a file name. */
    static juce::String bankNameFor(const juce::StringArray& games, const juce::String& fallback);

    /**
        Collects the bank of `source` and writes it into bankFolderFor(source, destination).
        `shouldStop` is asked now and then; `progress` (may be empty) gets the fraction done.
    */
    static Result make(const Source& source, const juce::File& destinationFolder,
                       const std::function<bool()>& shouldStop = {}, const std::function<void(double)>& progress = {});

    PatchBankJob(Source source, const juce::File& destinationFolder);
    ~PatchBankJob() override;

    void run() override;

    double getProgress() const noexcept { return progress.load(); }

    /** Set before start; called once with the result when the job ends, cancelled included. */
    std::function<void(const Result&)> onFinished;

private:
    const Source source;
    const juce::File destination;
    std::atomic<double> progress{0.0};
};
