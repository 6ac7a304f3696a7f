#include "export/ExportOutputs.h"

#include "export/TagWriter.h"
#include "export/TemporaryOutput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <unistd.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
// Bytes buffered by each output stream before they go to the disk. A multi-track export writes ten
// files at once: with 16 KB each, the system calls and their hand-over to the kernel cost more than
// the writing. 256 KB takes 2.5 MB for ten files and about 35 calls for a minute of stereo.
constexpr size_t STREAM_BUFFER_BYTES = 256 * 1024;

/**
    What a writer gets to own: a view that forwards to the file stream and never closes it. It
    notes how long the file must become, since a short write to a full disk is not an error for
    the stream itself.
*/
class StreamView : public juce::OutputStream
{
public:
    StreamView(juce::OutputStream& target, std::shared_ptr<juce::int64> fileEnd)
        : stream(target), expectedSize(std::move(fileEnd))
    {
    }

    void flush() override { stream.flush(); }
    bool setPosition(juce::int64 position) override { return stream.setPosition(position); }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool write(const void* data, size_t numBytes) override
    {
        const bool ok = stream.write(data, numBytes);
        *expectedSize = std::max(*expectedSize, stream.getPosition());
        return ok;
    }

private:
    juce::OutputStream& stream;
    std::shared_ptr<juce::int64> expectedSize;
};

/** One sample as toFullScaleIntegers converts it. */
int toFullScale(float sample) noexcept
{
    const double value = sample;
    return value <= -1.0  ? std::numeric_limits<int>::min()
           : value >= 1.0 ? std::numeric_limits<int>::max()
                          : juce::roundToInt(std::numeric_limits<int>::max() * value);
}
} // namespace

void ExportOutputs::toFullScaleIntegers(const float* source, int* destination, int numSamples) noexcept
{
    // Four samples a turn where SSE2 is there and all four lie inside (-1, 1): the same double
    // products, converted in the processor's rounding mode (to nearest even, as roundToInt's
    // addition rounds). A group with an end or beyond it, or a NaN, takes the one-sample path.
    int i = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(double(std::numeric_limits<int>::max()));
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 x = _mm_loadu_ps(source + i);
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(x, magnitude), one)) != 0xF)
        {
            for (int j = i; j < i + 4; ++j)
                destination[j] = toFullScale(source[j]);
            continue;
        }
        const __m128i first = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(x), scale));
        const __m128i second = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_unpacklo_epi64(first, second));
    }
#endif
    for (; i < numSamples; ++i)
        destination[i] = toFullScale(source[i]);
}

ExportOutputs::~ExportOutputs()
{
    discard();
}

const char* ExportOutputs::getExtension(int format) noexcept
{
    switch (format)
    {
    case aiff:
        return ".aiff";
    case flac:
        return ".flac";
    default:
        return ".wav";
    }
}

std::unique_ptr<juce::AudioFormat> ExportOutputs::createFormat(int format)
{
    switch (format)
    {
    case aiff:
        return std::make_unique<juce::AiffAudioFormat>();
    case flac:
        return std::make_unique<juce::FlacAudioFormat>();
    default:
        return std::make_unique<juce::WavAudioFormat>();
    }
}

juce::String ExportOutputs::describe(const juce::File& target, const juce::Result& status)
{
    auto reason = target.getFullPathName();
    if (status.failed() && status.getErrorMessage().isNotEmpty())
        reason << " (" << status.getErrorMessage() << ")";
    return reason;
}

juce::String ExportOutputs::open(const juce::Array<juce::File>& targets, int formatIndex, double sampleRate,
                                 int numChannels, int bitDepth)
{
    discard();
    error.clear();
    loudness.clear();
    format = formatIndex;
    const auto audioFormat = createFormat(format);

    // What a killed export of ours left in these folders goes first.
    std::set<juce::String> folders;
    for (const auto& target : targets)
        if (folders.insert(target.getParentDirectory().getFullPathName()).second)
            TemporaryOutput::removeStale(target.getParentDirectory());

    for (const auto& target : targets)
    {
        Output output;
        output.target = target;
        output.temporary = TemporaryOutput::create(target);
        if (output.temporary == juce::File())
        {
            discard();
            return error = "cannot create " + describe(target, juce::Result::fail(juce::String(std::strerror(errno))));
        }

        auto stream = std::make_unique<juce::FileOutputStream>(output.temporary, STREAM_BUFFER_BYTES);
        if (!stream->openedOk())
        {
            const auto status = stream->getStatus();
            stream.reset();
            output.temporary.deleteFile();
            discard();
            return error = "cannot create " + describe(target, status);
        }

        output.expectedSize = std::make_shared<juce::int64>(stream->getPosition());
        auto view = std::make_unique<StreamView>(*stream, output.expectedSize);
        output.writer.reset(
            audioFormat->createWriterFor(view.get(), sampleRate, (unsigned int)numChannels, bitDepth, {}, 0));
        if (output.writer == nullptr)
        {
            view.reset();
            stream.reset();
            output.temporary.deleteFile();
            discard();
            return error = audioFormat->getFormatName() + " cannot hold " + juce::String(numChannels) +
                           " channels of " + juce::String(bitDepth) + " bits at " + juce::String(sampleRate, 0) + " Hz";
        }
        view.release(); // the writer owns it now
        output.stream = std::move(stream);
        outputs.push_back(std::move(output));
    }
    if (measureLoudness)
        meters = std::make_unique<LoudnessStage>(int(outputs.size()), numChannels, sampleRate, measureTruePeak,
                                                 meterOnOwnThread);
    return {};
}

void ExportOutputs::setTags(int index, const TrackTags& tags)
{
    outputs[size_t(index)].tags = std::make_unique<TrackTags>(tags);
}

bool ExportOutputs::write(int index, const float* const* channels, int numSamples)
{
    auto& output = outputs[size_t(index)];
    if (meters != nullptr)
        meters->add(index, channels, numSamples);
    if (writeFloats(*output.writer, channels, numSamples) && output.stream->getStatus().wasOk())
        return true;
    error = "cannot write " + describe(output.target, output.stream->getStatus());
    return false;
}

bool ExportOutputs::writeFloats(juce::AudioFormatWriter& writer, const float* const* channels, int numSamples)
{
    const int numChannels = int(writer.getNumChannels());
    if (writer.isFloatingPoint() || numSamples <= 0 || numChannels > maxWriterChannels)
        return writer.writeFromFloatArrays(channels, numChannels, numSamples);

    // AudioFormatWriter::writeFromFloatArrays allocates and clears 17 KB of scratch per call; the
    // same conversion (full scale INT_MAX, rounded to nearest even) here reuses one buffer.
    integers.resize(size_t(numChannels) * size_t(numSamples));
    std::array<const int*, maxWriterChannels + 1> planes{}; // null-terminated, as writers expect
    for (int c = 0; c < numChannels; ++c)
    {
        int* plane = integers.data() + size_t(c) * size_t(numSamples);
        toFullScaleIntegers(channels[c], plane, numSamples);
        planes[size_t(c)] = plane;
    }
    return writer.write(planes.data(), numSamples);
}

juce::String ExportOutputs::commit()
{
    // First complete every file: releasing a writer writes its last data and its header (FLAC: the
    // last frame and the stream information), so the stream is checked only after that.
    auto measured = meters != nullptr ? meters->finish() : std::vector<Loudness>(outputs.size());
    meters.reset();
    for (size_t index = 0; index < outputs.size(); ++index)
    {
        auto& output = outputs[index];
        output.writer.reset();
        output.stream->flush();
        const auto status = output.stream->getStatus();
        output.stream.reset(); // closes the file
        if (status.failed() || output.temporary.getSize() != *output.expectedSize)
        {
            error = "cannot write " +
                    describe(output.target, status.failed() ? status : juce::Result::fail("incomplete, disk full?"));
            discard();
            return error;
        }
        loudness.push_back(measured[index]);
        if (output.tags != nullptr)
        {
            if (auto reason = TagWriter::write(output.temporary, format, *output.tags, measured[index]);
                reason.isNotEmpty())
            {
                error = reason;
                discard();
                return error;
            }
        }
    }

    // Then put them in place. An earlier file of a target is first kept under a temporary name (a
    // second link, so that the target itself is never missing), so that a failed rename can put
    // every target of this export back as it was; rename() replaces a target in one step.
    std::vector<juce::File> replaced, asides;
    for (auto& output : outputs)
    {
        juce::File aside;
        bool ok = !output.target.isDirectory();
        if (ok && output.target.existsAsFile())
        {
            aside = TemporaryOutput::makeName(output.target);
            ok = ::link(output.target.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0 ||
                 output.target.copyFileTo(aside);
        }
        ok = ok && output.temporary.moveFileTo(output.target);
        if (!ok)
        {
            if (aside != juce::File())
                aside.deleteFile();
            for (size_t i = replaced.size(); i-- > 0;)
            {
                if (asides[i] != juce::File())
                    asides[i].moveFileTo(replaced[i]);
                else
                    replaced[i].deleteFile();
            }
            error = "cannot replace " + output.target.getFullPathName();
            discard();
            return error;
        }
        replaced.push_back(output.target);
        asides.push_back(aside);
    }
    for (const auto& aside : asides)
        if (aside != juce::File())
            aside.deleteFile();
    outputs.clear(); // the temporary files were renamed; deleting what is left of them is harmless
    return {};
}

void ExportOutputs::discard()
{
    meters.reset();
    for (auto& output : outputs)
    {
        output.writer.reset();
        output.stream.reset();
        if (output.temporary != juce::File())
            output.temporary.deleteFile();
    }
    outputs.clear();
}
