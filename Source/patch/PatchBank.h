#pragma once

#include "patch/PatchVoice.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class VgmPlayer;

/**
    The distinct FM voices a tune or a whole pack plays, each once, in order of first use.

    A voice is taken at each key-on of a YM2612 channel (a 0x28 write that turns on a slot that
    was off), from the chip model's registers at that moment, the same fields a paused scope's
    patch holds. Two voices are the same when their timbre is: algorithm, feedback, the LFO
    sensitivities (FMS, AMS), and each operator's MUL, DT, KS, AR, AM enable, D1R, D2R, SL, RR and
    SSG-EG, plus the total level of the modulators. The carriers' total levels (the note's
    loudness), the pitch and the speakers do not make a new voice; the voice keeps those of its
    first key-on.

    FMS and AMS count because both patch files carry them: were they left out, a voice met again
    with other sensitivities would be written with its first ones, and its file would differ from
    the pause screen's drag of the same moment. On the 15 FM logs of our test corpus counting them
    splits no voice (311 voices either way), so it adds no near-duplicates.

    The tune is played silently through the register decoder only: no sample is rendered, no
    resampler runs, and one pass (up to the end, or up to the loop's return) is enough.
*/
class PatchBank
{
public:
    /** A bank stops growing here: a pack of that many distinct voices is almost surely not music. */
    static constexpr size_t maxVoices = 4096;

    struct TrackUse
    {
        int track = 0;        // index into getTracks()
        uint8_t channels = 0; // bit c: channel c + 1 keyed the voice in this track
    };

    struct Voice
    {
        PatchVoice patch;          // the registers at its first key-on
        int firstTrack = 0;        // index into getTracks()
        int firstChannel = 0;      // 0-5
        double firstSeconds = 0.0; // log time of the first key-on in that track
        uint64_t keyOns = 0;
        std::vector<TrackUse> uses; // in order of first use
    };

    enum class Outcome
    {
        done,
        limitReached, // the voice limit was reached; the bank holds the first maxVoices voices
        cancelled,
    };

    /**
        Plays one pass of a loaded tune (a twin of `player`, which is not touched) and adds its
        voices. `trackName` names it in the index. `shouldStop` is asked now and then; `progress`
        (may be empty) gets the fraction of this tune done.
    */
    Outcome addTune(const VgmPlayer& player, const juce::String& trackName,
                    const std::function<bool()>& shouldStop = {}, const std::function<void(double)>& progress = {});

    /** Names a track that could not be read, with why; the index lists it under "skipped". */
    void addSkipped(const juce::String& trackName, const juce::String& reason);

    const std::vector<Voice>& getVoices() const noexcept { return voices; }
    const juce::StringArray& getTracks() const noexcept { return tracks; }
    /** "<track>: <reason>" for each track that could not be read. */
    const juce::StringArray& getSkipped() const noexcept { return skipped; }
    bool isLimitReached() const noexcept { return limitReached; }

    /** The fields that make a voice distinct, as bytes: algorithm, feedback, FMS, AMS, then 11 per
        operator (the carriers' total levels left out). */
    using Timbre = std::array<uint8_t, 4 + 4 * 11>;
    static Timbre timbreOf(const PatchVoice& voice) noexcept;

    /** Operators (diagram order, bit n = operator n + 1) that are carriers in each algorithm. */
    static constexpr uint8_t CARRIERS[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};

    /** "<name> - NNN" for voice index i (0-based): three digits, more only past 999 voices. */
    juce::String voiceName(const juce::String& bankName, size_t index) const;

    /**
        Writes the bank into `folder` (created when missing): "<bankName> - NNN.dmp" and ".repatch"
        per voice, with the player's patch writers, and bank.json. Every file is written beside its
        final name and renamed into place, so a failed or killed write never leaves a partial file
        under a final name. Returns an error text, or empty.
    */
    juce::String writeTo(const juce::File& folder, const juce::String& bankName) const;

    /** The index, bank.json, as text. */
    juce::String indexJson(const juce::String& bankName) const;

private:
    void keyOn(int channel, const PatchVoice& patch, int track, double seconds);

    std::vector<Voice> voices;
    std::map<Timbre, size_t> indexOfTimbre;
    juce::StringArray tracks;
    juce::StringArray skipped;
    bool limitReached = false;
};
