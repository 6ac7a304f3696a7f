#pragma once

#include "engine/VgmInfo.h"

#include <juce_core/juce_core.h>

/**
    The tags of one exported file, taken from the log's GD3 block and cleaned: the log is untrusted,
    so every field is stripped of control characters and unpaired surrogates (the loader already
    turns those into U+FFFD) and cut to a length no tag reader chokes on.
*/
struct TrackTags
{
    enum class Language
    {
        english,  // English fields, the original-language ones where English is empty
        original, // original-language fields first
    };

    /** Longest one-line field kept, in characters (code points); the rest is cut. */
    static constexpr int maxFieldChars = 1024;
    /** Longest comment (the log's notes, several lines) kept, in characters. */
    static constexpr int maxCommentChars = 8192;

    juce::String title, artist, album, date, system, ripper, comment;
    int trackNumber = 0; // 0: not part of a numbered album
    int trackTotal = 0;
    juce::String encoder = encoderName();

    /**
        The tags of a tune: title (the file name when the log has none), artist (author), album
        (game), date (as written, with "1991/06/23" turned into "1991-06-23"), system, ripper and
        notes (the comment).
    */
    static TrackTags fromInfo(const VgmInfo& info, Language language, const juce::File& tune);

    /** The same tags for one channel's file: "Title (FM 1)". */
    TrackTags forStem(const juce::String& channelName) const;

    bool operator==(const TrackTags& other) const;

    /** "Kelvane <version>". */
    static juce::String encoderName();

    /** Untrusted text made safe for a tag: no control characters (newlines and tabs only when
        `multiLine`), no U+FFFD runs, no non-characters, trimmed and cut to `maxChars`. */
    static juce::String clean(const juce::String& text, int maxChars, bool multiLine = false);

    /** "1991/06/23" or "1991.6.3" as "1991-06-03"; anything else as it is. */
    static juce::String normaliseDate(const juce::String& date);
};
