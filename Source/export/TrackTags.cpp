/*
 * Builds the tags of an exported file from a log's fields. fromInfo picks the English or the
 * original-language text of each field, runs every field through clean, then normalises the date.
 * forStem copies a track's tags and renames the title after one channel. clean is the one filter
 * all the text goes through, so its limits are the only bound on a tag's length.
 */
#include "export/TrackTags.h"

#ifndef KELVANE_VERSION
// Used when the build defines no version, so encoderName gives "Kelvane unknown".
#define KELVANE_VERSION "unknown"
#endif

namespace
{
bool isNonCharacter(juce::juce_wchar c)
{
    // Covers U+FDD0 to U+FDEF and the last two code points of each plane (U+FFFE, U+FFFF, U+1FFFE
    // and so on); the mask ignores the low bit to catch both.
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

const juce::String& prefer(const juce::String& first, const juce::String& second)
{
    // Text of only whitespace counts as empty, so a field of spaces falls back to the other
    // language.
    return first.trim().isNotEmpty() ? first : second;
}
} // namespace

juce::String TrackTags::encoderName()
{
    return "Kelvane " KELVANE_VERSION;
}

juce::String TrackTags::clean(const juce::String& text, int maxChars, bool multiLine)
{
    juce::String result;
    // Reserves at most four UTF-8 bytes per code point kept, plus the terminator.
    result.preallocateBytes(size_t(juce::jmin(text.getNumBytesAsUTF8(), size_t(maxChars) * 4)) + 1);
    int kept = 0;
    juce::juce_wchar previous = 0, previousRaw = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty() && kept < maxChars;)
    {
        auto c = p.getAndAdvance();
        // A CR LF pair is one break: the CR becomes LF below, and the LF right after it is
        // dropped, so "a\r\nb" keeps a single break.
        const bool crlf = c == '\n' && previousRaw == '\r';
        previousRaw = c;
        if (crlf)
            continue;
        if (c == '\r')
            c = '\n';
        const bool lineBreak = c == '\n' || c == '\t';
        if ((c < 0x20 && !(multiLine && lineBreak)) || (c >= 0x7F && c < 0xA0) || isNonCharacter(c) ||
            (c >= 0xD800 && c < 0xE000))
            c = lineBreak ? ' ' : 0;
        // A run of U+FFFD shrinks to its first one.
        if (c == 0 || (c == 0xFFFD && previous == 0xFFFD))
            continue;
        result += c;
        previous = c;
        ++kept;
    }
    return result.trim();
}

juce::String TrackTags::normaliseDate(const juce::String& date)
{
    const auto parts = juce::StringArray::fromTokens(date.trim(), "/.-", "");
    // "1991.6.3" splits into 1991, 6 and 3 and comes out "1991-06-03"; "1991" alone stays "1991";
    // any input failing a check is returned as given, untrimmed.
    if (parts.size() < 1 || parts.size() > 3 || parts[0].length() != 4)
        return date;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 4 || !part.containsOnly("0123456789"))
            return date;
    juce::String result = parts[0];
    for (int i = 1; i < parts.size(); ++i)
    {
        const int value = parts[i].getIntValue();
        if (value < 1 || value > (i == 1 ? 12 : 31))
            return date;
        result << "-" << juce::String(value).paddedLeft('0', 2);
    }
    return result;
}

TrackTags TrackTags::fromInfo(const VgmInfo& info, Language language, const juce::File& tune)
{
    const bool english = language == Language::english;
    const auto pick = [english](const juce::String& en, const juce::String& original)
    { return english ? prefer(en, original) : prefer(original, en); };

    TrackTags tags;
    tags.title = clean(pick(info.title, info.titleOriginal), maxFieldChars);
    // An English title of exactly "Untitled" counts as none, and the tune's file name is used
    // instead.
    if (tags.title.isEmpty() || info.title == "Untitled")
        tags.title = clean(tune.getFileNameWithoutExtension(), maxFieldChars);
    tags.artist = clean(pick(info.author, info.authorOriginal), maxFieldChars);
    tags.album = clean(pick(info.game, info.gameOriginal), maxFieldChars);
    tags.system = clean(pick(info.system, info.systemOriginal), maxFieldChars);
    tags.date = normaliseDate(clean(info.date, maxFieldChars));
    tags.ripper = clean(info.creator, maxFieldChars);
    tags.comment = clean(info.notes, maxCommentChars, true);
    return tags;
}

TrackTags TrackTags::forStem(const juce::String& channelName) const
{
    auto stem = *this;
    stem.title = clean(title + " (" + channelName + ")", maxFieldChars + 16);
    return stem;
}

bool TrackTags::operator==(const TrackTags& other) const
{
    return title == other.title && artist == other.artist && album == other.album && date == other.date &&
           system == other.system && ripper == other.ripper && comment == other.comment &&
           trackNumber == other.trackNumber && trackTotal == other.trackTotal && encoder == other.encoder;
}
