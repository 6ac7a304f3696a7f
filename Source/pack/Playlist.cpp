/*
 * Turns a playlist's bytes into text, its text into entries, and a relative entry into a name
 * inside a zip, without touching any file. decode picks the encoding from a byte-order mark, then
 * the name, then UTF-8 validity, and falls back to Latin-1. The UTF-8 and Latin-1 paths both turn
 * NUL bytes into line breaks, so parseEntries treats them as separators.
 */
#include "pack/Playlist.h"

#include "base/Utf8.h"

#include <vector>

namespace
{
bool startsWithUtf8Mark(const uint8_t* bytes, size_t numBytes)
{
    return numBytes >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

bool startsWithUtf16Mark(const uint8_t* bytes, size_t numBytes)
{
    return numBytes >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

/** UTF-8 bytes to text; a NUL byte would end a JUCE string early, so it becomes a line break. */
juce::String fromUtf8(const uint8_t* bytes, size_t numBytes)
{
    std::vector<char> copy(bytes, bytes + numBytes);
    for (auto& c : copy)
        if (c == 0)
            c = '\n';
    if (!Utf8::isWellFormed(copy.data(), copy.size()))
    {
        // Damaged UTF-8 in a file that declares UTF-8: keep the ASCII, drop the rest.
        for (auto& c : copy)
            if ((static_cast<unsigned char>(c) & 0x80) != 0)
                c = '?';
    }
    return juce::String::fromUTF8(copy.data(), int(copy.size()));
}

juce::String fromLatin1(const uint8_t* bytes, size_t numBytes)
{
    std::vector<juce::juce_wchar> characters;
    characters.reserve(numBytes + 1);
    for (size_t i = 0; i < numBytes; ++i)
        characters.push_back(bytes[i] == 0 ? juce::juce_wchar('\n') : juce::juce_wchar(bytes[i]));
    // Each byte becomes the code point of the same value; the closing zero ends the UTF-32 buffer,
    // which cannot end early because NULs were already replaced.
    characters.push_back(0);
    return juce::String(juce::CharPointer_UTF32(characters.data()));
}

int hexValue(juce::juce_wchar c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

/** "file:///music/A%20B.vgm" → "/music/A B.vgm" (percent escapes are UTF-8 bytes; '+' stays '+'). */
juce::String pathFromFileUri(const juce::String& uri)
{
    auto rest = uri.substring(7);
    if (!rest.startsWithChar('/'))
        rest = rest.fromFirstOccurrenceOf("/", true, false); // "file://host/path"
    juce::MemoryOutputStream bytes;
    const int length = rest.length();
    for (int i = 0; i < length; ++i)
    {
        const auto c = rest[i];
        // An escape needs two hex digits after it ("%2" at the end stays literal); its byte is
        // written raw, so "%C3%A9" decodes as one character once the whole buffer goes through
        // fromUtf8.
        if (c == '%' && i + 2 < length && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0)
        {
            bytes.writeByte(char(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
            i += 2;
        }
        else
        {
            bytes << juce::String::charToString(c);
        }
    }
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    return fromUtf8(data, bytes.getDataSize());
}
} // namespace

juce::String Playlist::decode(const void* data, size_t numBytes, bool nameSaysUtf8)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || numBytes == 0)
        return {};
    if (startsWithUtf16Mark(bytes, numBytes))
        return juce::String::createStringFromData(bytes, int(juce::jmin(numBytes, size_t(1) << 30)));
    if (startsWithUtf8Mark(bytes, numBytes))
        return fromUtf8(bytes + 3, numBytes - 3);
    if (nameSaysUtf8 || Utf8::isWellFormed(bytes, numBytes))
        return fromUtf8(bytes, numBytes);
    return fromLatin1(bytes, numBytes);
}

juce::StringArray Playlist::parseEntries(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text); // \n, \r\n and \r
    juce::StringArray entries;
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        if (line.startsWithIgnoreCase("file://"))
            line = pathFromFileUri(line);
        entries.add(line.replaceCharacter('\\', '/'));
    }
    return entries;
}

bool Playlist::isPlaylistName(const juce::String& name)
{
    return name.endsWithIgnoreCase(".m3u") || name.endsWithIgnoreCase(".m3u8");
}

bool Playlist::isUtf8PlaylistName(const juce::String& name)
{
    return name.endsWithIgnoreCase(".m3u8");
}

bool Playlist::isAbsoluteEntry(const juce::String& entry)
{
    const bool driveLetter = entry.length() >= 2 && entry[1] == ':' && juce::CharacterFunctions::isLetter(entry[0]);
    return entry.startsWithChar('/') || driveLetter;
}

juce::String Playlist::resolveInsideArchive(const juce::String& folder, const juce::String& entry)
{
    juce::StringArray parts;
    // With folder "Game/", the entry "../Other/x.vgz" gives "Other/x.vgz", while "../../x.vgz"
    // climbs past the top and gives an empty name; empty and "." parts are dropped.
    parts.addTokens(folder + entry, "/", "");
    juce::StringArray resolved;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            if (resolved.isEmpty())
                return {};
            resolved.remove(resolved.size() - 1);
            continue;
        }
        resolved.add(part);
    }
    return resolved.joinIntoString("/");
}
