#pragma once

#include "export/LoudnessStage.h"
#include "export/TrackTags.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

/**
    The audio files of one export while they are being written.

    Each output is written to a hidden temporary file beside its target (named as TemporaryOutput
    says, so that the next export removes it if this process is killed) and renamed over the target
    only when the whole export is done (commit), so that a cancelled or failed export leaves any
    earlier file of the same name untouched. Every output's loudness is measured as it is written
    (on a meter thread, see LoudnessStage), and its tags (with the ReplayGain track values) are
    written into the temporary file before the rename, so a file in place is always complete and
    tagged. The writers do not own the file streams: a writer writes its last data and header when
    it is released, and only the stream outlives that to tell whether those bytes reached the
    disk. Failures are returned as short English reasons.
*/
class ExportOutputs
{
public:
    /** Export formats, by the index the settings use. */
    enum Format
    {
        wav = 0,
        aiff = 1,
        flac = 2
    };

    ExportOutputs() = default;
    ~ExportOutputs(); // discards whatever was not committed

    /** ".wav", ".aiff" or ".flac" (".wav" for an unknown index). */
    static const char* getExtension(int format) noexcept;
    static std::unique_ptr<juce::AudioFormat> createFormat(int format);

    /**
        Opens one writer per target, in order: integer PCM at 16 or 24 bits (32 bits is float, for
        WAV only), the fastest FLAC level; tags are added at commit. Returns an empty string, or the reason when
        a file cannot be created or the format refuses the settings (then nothing stays open).
    */
    juce::String open(const juce::Array<juce::File>& targets, int format, double sampleRate, int numChannels,
                      int bitDepth);

    int getNumOutputs() const noexcept { return int(outputs.size()); }

    /** Measure the EBU R128 loudness of each output while it is written (before open()). */
    bool measureLoudness = true;
    /** The peak measured: the true peak, else the highest sample (a stem's; before open()). */
    bool measureTruePeak = true;
    /** Measure on a thread of its own (else on the writing thread; see LoudnessStage; before open()). */
    bool meterOnOwnThread = true;

    /** Tags for output `index` (after open()); an output without tags gets none. */
    void setTags(int index, const TrackTags& tags);

    /** After a successful commit: the loudness of each output, in order. */
    const std::vector<Loudness>& getLoudness() const noexcept { return loudness; }

    /** Appends samples to output `index`; false when the write failed (the reason is getError()). */
    bool write(int index, const float* const* channels, int numSamples);

    const juce::String& getError() const noexcept { return error; }

    /** The framework's float-to-integer conversion of writes to integer PCM: full scale INT_MAX,
        rounded to nearest even (its roundToInt), -1 and below to INT_MIN, 1 and above to INT_MAX. */
    static void toFullScaleIntegers(const float* source, int* destination, int numSamples) noexcept;

    /**
        Completes every file (writer released, stream flushed and checked, loudness taken, tags
        written), and only when all of them are complete renames them over their targets. A failing rename puts back the
       targets already replaced. Empty string, or the reason it failed (then no target has changed).
    */
    juce::String commit();

    /** Closes and deletes the temporary files; the targets are not touched. */
    void discard();

private:
    static constexpr int maxWriterChannels = 8; // exports write stereo files
    struct Output
    {
        juce::File target;
        juce::File temporary;
        std::unique_ptr<juce::FileOutputStream> stream;
        std::shared_ptr<juce::int64> expectedSize;       // bytes the file must hold when complete
        std::unique_ptr<juce::AudioFormatWriter> writer; // writes through a non-owning view of stream
        std::unique_ptr<TrackTags> tags;
    };

    static juce::String describe(const juce::File& target, const juce::Result& status);
    /** The framework's float write with its arithmetic, into a buffer kept from call to call. */
    bool writeFloats(juce::AudioFormatWriter& writer, const float* const* channels, int numSamples);

    std::vector<Output> outputs;
    std::unique_ptr<LoudnessStage> meters;
    int format = 0;
    std::vector<Loudness> loudness;
    juce::String error;
    std::vector<int> integers; // integer PCM, channel after channel, for writeFloats

    JUCE_DECLARE_NON_COPYABLE(ExportOutputs)
};
