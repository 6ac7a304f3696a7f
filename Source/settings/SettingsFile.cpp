/*
 * Keeps settings as a map from key to text and moves that map to and from a line-based file. load
 * goes through read, which checks size, NUL bytes and UTF-8 before parse fills the map; any damage
 * empties the map, so every getter falls back to its default. save writes format's text to a
 * hidden temporary file and renames it over the target.
 */
#include "settings/SettingsFile.h"

#include "base/Utf8.h"

#include <cmath>
#include <cstdlib>

juce::File SettingsFile::defaultLocation()
{
    // XDG base directories: a relative $XDG_CONFIG_HOME is invalid and ignored.
    const auto* configHome = std::getenv("XDG_CONFIG_HOME");
    juce::File folder;
    if (configHome != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(configHome)))
        folder = juce::File(juce::String::fromUTF8(configHome));
    else
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
    // With XDG_CONFIG_HOME unset, this gives ~/.config/kelvane/settings.
    return folder.getChildFile("kelvane").getChildFile("settings");
}

int SettingsFile::parse(const juce::String& text, std::map<juce::String, juce::String>& parsed)
{
    juce::StringArray lines;
    lines.addLines(text);
    for (int index = 0; index < lines.size(); ++index)
    {
        const auto line = lines[index].trim();
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        const auto key = line.upToFirstOccurrenceOf("=", false, false).trim();
        // A non-blank, non-comment line without '=' or with nothing before it is reported by its
        // 1-based number, and pairs parsed before it stay in `parsed`.
        if (!line.containsChar('=') || key.isEmpty())
            return index + 1;
        // Splits at the first '=', so "a = b=c" stores key a with value "b=c"; a repeated key
        // keeps its last value.
        parsed[key] = line.fromFirstOccurrenceOf("=", false, false).trim();
    }
    return 0;
}

juce::String SettingsFile::format(const std::map<juce::String, juce::String>& values)
{
    juce::String text = "# Kelvane's settings: key = value, one a line. Written by the player.\n";
    for (const auto& [key, value] : values)
        text << key << " = " << value << "\n";
    return text;
}

juce::String SettingsFile::read(const void* bytes, size_t numBytes, std::map<juce::String, juce::String>& parsed)
{
    if (numBytes > size_t(maxBytes))
        return "larger than " + juce::String(maxBytes / 1024) + " KiB";
    const auto* data = static_cast<const char*>(bytes);
    for (size_t i = 0; i < numBytes; ++i)
        if (data[i] == 0)
            return "not text";
    if (!Utf8::isWellFormed(bytes, numBytes))
        return "not UTF-8";
    if (const int line = parse(juce::String::fromUTF8(data, int(numBytes)), parsed); line != 0)
        return "line " + juce::String(line);
    return {};
}

juce::String SettingsFile::load()
{
    values.clear();
    if (!file.existsAsFile())
        return {};
    juce::MemoryBlock bytes;
    juce::String damage;
    if (file.getSize() > maxBytes)
        damage = "larger than " + juce::String(maxBytes / 1024) + " KiB"; // not read at all
    else if (!file.loadFileAsData(bytes))
        return "settings file " + file.getFullPathName() + " cannot be read; using defaults";
    else
        damage = read(bytes.getData(), bytes.getSize(), values);
    if (damage.isNotEmpty())
    {
        // Clears what parse stored before the bad line, so no setting comes from a damaged file.
        values.clear();
        return "settings file " + file.getFullPathName() + " is damaged (" + damage + "); using defaults";
    }
    return {};
}

juce::String SettingsFile::save() const
{
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        return "cannot create " + folder.getFullPathName();
    // A temporary file beside the target, renamed over it: readers see the old file or the new one.
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    const auto text = format(values);
    // Written with LF line endings and no byte-order mark; if this write or the rename fails, the
    // temporary file is deleted when `temporary` goes out of scope.
    if (!temporary.getFile().replaceWithText(text, false, false, "\n"))
        return "cannot write " + temporary.getFile().getFullPathName();
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace " + file.getFullPathName();
    return {};
}

double SettingsFile::getNumber(const juce::String& key, double fallback, double minimum, double maximum) const
{
    const auto found = values.find(key);
    if (found == values.end())
        return fallback;
    const auto text = found->second.toStdString();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "3abc" or an empty value falls back, as do infinities, NaN
    // and values outside minimum to maximum, which are not clamped.
    const bool whole = !text.empty() && end != nullptr && *end == 0;
    return whole && std::isfinite(value) && value >= minimum && value <= maximum ? value : fallback;
}

juce::String SettingsFile::getText(const juce::String& key, const juce::String& fallback) const
{
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

int SettingsFile::getChoice(const juce::String& key, const juce::StringArray& choices, int fallback) const
{
    const int index = choices.indexOf(getText(key));
    return index >= 0 ? index : fallback;
}

void SettingsFile::setNumber(const juce::String& key, double value)
{
    values[key] = juce::String(value);
}

void SettingsFile::setText(const juce::String& key, const juce::String& value)
{
    // Each CR and LF becomes a space, so the value stays on one line; a newline in it would
    // otherwise start a line that parse could reject.
    values[key] = value.replaceCharacters("\r\n", "  ").trim();
}
