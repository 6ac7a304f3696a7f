#include "export/ExportOutputs.h"

namespace
{
// Bytes buffered by each output stream before they go to the disk.
constexpr size_t STREAM_BUFFER_BYTES = 16384;
} // namespace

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

juce::String ExportOutputs::open(const juce::Array<juce::File>& targets, int format, double sampleRate, int numChannels,
                                 int bitDepth)
{
    discard();
    error.clear();
    const auto audioFormat = createFormat(format);

    for (const auto& target : targets)
    {
        Output output;
        output.target = target;
        output.temporary = std::make_unique<juce::TemporaryFile>(target, juce::TemporaryFile::useHiddenFile);

        auto stream = std::make_unique<juce::FileOutputStream>(output.temporary->getFile(), STREAM_BUFFER_BYTES);
        if (!stream->openedOk())
        {
            const auto status = stream->getStatus();
            stream.reset();
            discard();
            return error = "cannot create " + describe(target, status);
        }

        output.writer.reset(
            audioFormat->createWriterFor(stream.get(), sampleRate, (unsigned int)numChannels, bitDepth, {}, 0));
        if (output.writer == nullptr)
        {
            stream.reset();
            output.temporary->deleteTemporaryFile();
            discard();
            return error = audioFormat->getFormatName() + " cannot hold " + juce::String(numChannels) +
                           " channels of " + juce::String(bitDepth) + " bits at " + juce::String(sampleRate, 0) + " Hz";
        }
        output.stream = stream.release();
        outputs.push_back(std::move(output));
    }
    return {};
}

bool ExportOutputs::write(int index, const float* const* channels, int numSamples)
{
    auto& output = outputs[size_t(index)];
    if (output.writer->writeFromFloatArrays(channels, output.writer->getNumChannels(), numSamples) &&
        output.stream->getStatus().wasOk())
        return true;
    error = "cannot write " + describe(output.target, output.stream->getStatus());
    return false;
}

juce::String ExportOutputs::commit()
{
    for (auto& output : outputs)
    {
        output.writer->flush();
        output.stream->flush();
        if (output.stream->getStatus().failed())
        {
            error = "cannot write " + describe(output.target, output.stream->getStatus());
            discard();
            return error;
        }
        // Releasing the writer completes the header (or the FLAC stream information) and closes the file.
        output.writer.reset();
        output.stream = nullptr;
    }
    for (auto& output : outputs)
    {
        if (output.target.isDirectory() || !output.temporary->overwriteTargetFileWithTemporary())
        {
            error = "cannot replace " + output.target.getFullPathName();
            discard();
            return error;
        }
    }
    outputs.clear(); // the temporary files were renamed; deleting what is left of them is harmless
    return {};
}

void ExportOutputs::discard()
{
    for (auto& output : outputs)
    {
        output.writer.reset();
        output.stream = nullptr;
        output.temporary->deleteTemporaryFile();
    }
    outputs.clear();
}
