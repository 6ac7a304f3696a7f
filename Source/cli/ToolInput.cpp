/*
 * Turns each command-line argument into the tunes to render. A plain log gives one input with no
 * pack. A readable, non-empty pack gives one input per track, each aimed at "NN - Title" plus the
 * entry's extension, inside a folder named after the pack.
 */
#include "cli/ToolInput.h"

namespace
{
/** "03 - Title" → "Title", "7. Title" → "Title"; a name that only starts with a digit stays. */
juce::String withoutLeadingNumber(const juce::String& title)
{
    // Trace: "03 - Boss" gives digits 2, then at 5 past " - ", so the result is "Boss". "7Up" has
    // no separator after its digit, so at equals digits and it stays.
    int at = 0;
    while (at < title.length() && juce::CharacterFunctions::isDigit(title[at]))
        ++at;
    const int digits = at;
    while (at < title.length() && (title[at] == ' ' || title[at] == '-' || title[at] == '.' || title[at] == '_'))
        ++at;
    const auto rest = title.substring(at);
    // A title made only of digits and separators, such as "42", leaves rest empty and is kept
    // whole.
    return digits > 0 && at > digits && rest.isNotEmpty() ? rest : title;
}
} // namespace

juce::String ToolInput::describe() const
{
    if (pack == nullptr)
        return file.getFullPathName();
    return pack->getSource().getFullPathName() + " [" + Pack::numberText(getTrackNumber(), getTrackTotal()) + ": " +
           pack->getTrack(track).name + "]";
}

VgmFile::LoadResult ToolInput::load() const
{
    if (pack == nullptr)
        return VgmFile::load(file);
    auto loaded = pack->loadTrack(track);
    // The loaded tune takes this input's file, the output path built in expand, instead of its
    // place inside the pack.
    if (loaded.ok())
        loaded.file->setFile(file);
    return loaded;
}

juce::String ToolInput::outputStem(const Pack& pack, int index)
{
    const auto& track = pack.getTrack(index);
    return juce::File::createLegalFileName(Pack::numberText(track.number, pack.size()) + " - " +
                                           withoutLeadingNumber(track.getTitle()));
}

std::vector<ToolInput> ToolInput::expand(const juce::File& given, const RenderSettings& settings, juce::String& error)
{
    // A non-pack input has a null pack and track -1, which describe and load test for.
    if (!Pack::isPack(given))
        return {ToolInput{given, settings.destinationFor(given), nullptr, -1}};

    auto read = Pack::read(given);
    if (!read.ok())
    {
        error = read.error;
        return {};
    }
    if (read.pack->isEmpty())
    {
        error = "no tunes in this pack";
        return {};
    }
    const auto folder =
        settings.destinationFor(given).getChildFile(juce::File::createLegalFileName(read.pack->getName()));
    std::vector<ToolInput> inputs;
    for (int index = 0; index < read.pack->size(); ++index)
    {
        // The extension is taken with its dot and lowercased, so "Boss.VGZ" yields ".vgz".
        const auto extension = read.pack->getTrack(index).name.fromLastOccurrenceOf(".", true, false).toLowerCase();
        inputs.push_back({folder.getChildFile(outputStem(*read.pack, index) + extension), folder, read.pack, index});
    }
    return inputs;
}
