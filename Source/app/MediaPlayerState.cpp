/*
 * Implements the pure mappings declared beside the player state: a tune's play length and how a
 * play position folds into the log, the speed knob's two-part scale, clamping of the rates and
 * volumes the bus asks for, status and loop names, microsecond and URI conversion, and the
 * comparison of two state snapshots. The bus service runs changedProperties and positionJumped on
 * each published snapshot to decide which signals to send. Its property readers call the other
 * mappings on the copy it keeps. The only data kept here are two constant tables.
 */
#include "app/MediaPlayerState.h"

#include <cmath>
#include <functional>

bool TuneTiming::operator==(const TuneTiming& other) const
{
    // Fields are compared exactly, doubles included, so any change in a track's timing makes it
    // unequal and resends its Metadata.
    return logEndSeconds == other.logEndSeconds && loopStartSeconds == other.loopStartSeconds &&
           looping == other.looping && loopsBeforeFade == other.loopsBeforeFade && fadeSeconds == other.fadeSeconds;
}

double TuneTiming::playLengthSeconds() const noexcept
{
    if (!looping)
        return logEndSeconds;
    // Example: log end 60, loop start 10, two loops and an 8 s fade give 10 + 2 × 50 + 8 = 118
    // seconds of play.
    return loopStartSeconds + loopsBeforeFade * (logEndSeconds - loopStartSeconds) + fadeSeconds;
}

std::optional<double> TuneTiming::logPositionFor(double playSeconds) const noexcept
{
    // Written as !(x >= 0) so that NaN fails along with negatives; anything beyond the play length
    // is also refused.
    if (!(playSeconds >= 0.0) || playSeconds > playLengthSeconds())
        return std::nullopt;
    // Before the log's end, play time and log time are the same.
    if (playSeconds < logEndSeconds)
        return playSeconds;
    const double loopLength = logEndSeconds - loopStartSeconds;
    // A zero or negative loop length leaves fmod nothing to divide by, so such a tune gives no
    // position past its log.
    if (!looping || loopLength <= 0.0)
        return std::nullopt;
    // With the timing above, play 75 s gives 10 + fmod(65, 50) = 25 s, fifteen seconds into the
    // loop's second pass.
    return loopStartSeconds + std::fmod(playSeconds - loopStartSeconds, loopLength);
}

bool TrackFacts::operator==(const TrackFacts& other) const
{
    // The serial is compared too, so reloading the same file still counts as a new track.
    return path == other.path && title == other.title && author == other.author && game == other.game &&
           trackNumber == other.trackNumber && timing == other.timing && serial == other.serial;
}

namespace MediaPlayerMapping
{
// The knob's lower half is the factor itself (0.5-1); its upper half is 4/3 of it (1.33-2).
constexpr double upperHalfFactor = 4.0 / 3.0;

double rateForKnob(double knobValue) noexcept
{
    // Knob 0.8 gives 0.8 and knob 1.2 gives 1.6; the knob's value 1.0 itself is normal speed.
    return knobValue <= 1.0 ? knobValue : knobValue * upperHalfFactor;
}

double knobForRate(double rate) noexcept
{
    // Clamping first keeps every result inside the knob's range.
    rate = juce::jlimit(minimumRate, maximumRate, rate);
    if (rate <= 1.0)
        return rate;
    // The middle is 7/6, about 1.167. Rate 1.1 maps to knob 1.0; rate 1.2 gives 0.9, which the max
    // raises to the first value above 1 so it plays at 4/3; rate 1.5 gives knob 1.125.
    const double gapMiddle = (1.0 + upperHalfFactor) / 2.0;
    if (rate < gapMiddle)
        return 1.0;
    // The smallest knob value above the middle, so that 4/3 itself lands on the upper half.
    return std::max(rate / upperHalfFactor, std::nextafter(1.0, 2.0));
}

std::optional<double> acceptedRate(double requested) noexcept
{
    // Written as !(x > 0) so that NaN, zero and negatives all give nothing; the rate setter turns
    // a plain 0 into a pause before it gets here.
    if (!(requested > 0.0))
        return std::nullopt;
    return juce::jlimit(minimumRate, maximumRate, requested);
}

std::optional<double> acceptedVolume(double requested) noexcept
{
    if (std::isnan(requested))
        return std::nullopt;
    // -0.3 becomes 0 and 1.7 becomes 1; infinities are clamped the same way.
    return juce::jlimit(0.0, 1.0, requested);
}

// clang-format off
struct LoopModeName { LoopMode mode; const char* name; };
// Both directions of the name mapping search this one table, so the names they use always agree.
const LoopModeName LOOP_MODE_NAMES[] = {
    { LoopMode::none,     "None"     },
    { LoopMode::track,    "Track"    },
    { LoopMode::playlist, "Playlist" },
};
// clang-format on

const char* playbackStatusName(PlaybackStatus status) noexcept
{
    // Stopped falls through to the shared return, so a value outside the enum also reads as
    // Stopped.
    switch (status)
    {
    case PlaybackStatus::playing:
        return "Playing";
    case PlaybackStatus::paused:
        return "Paused";
    case PlaybackStatus::stopped:
        break;
    }
    return "Stopped";
}

const char* loopStatusName(LoopMode mode) noexcept
{
    for (const auto& entry : LOOP_MODE_NAMES)
        if (entry.mode == mode)
            return entry.name;
    // A mode missing from the table reads as None.
    return "None";
}

std::optional<LoopMode> loopModeForName(const juce::String& name)
{
    // The match is exact and case-sensitive, so "track" is refused; an unknown name gives nothing,
    // which the property setter reports as an invalid argument.
    for (const auto& entry : LOOP_MODE_NAMES)
        if (name == entry.name)
            return entry.mode;
    return std::nullopt;
}

int64_t toMicroseconds(double seconds) noexcept
{
    // For example, 1.5 s gives 1500000.
    return (int64_t)std::llround(seconds * 1.0e6);
}

juce::String fileUri(const juce::String& absolutePath)
{
    static const char* const hexDigits = "0123456789ABCDEF";
    juce::String uri("file://");
    // The walk is over UTF-8 bytes, not characters, so each byte of a non-ASCII letter gets its
    // own escape; the loop ends at the terminating zero.
    const char* bytes = absolutePath.toRawUTF8();
    for (auto* p = reinterpret_cast<const unsigned char*>(bytes); *p != 0; ++p)
    {
        const unsigned char c = *p;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep)
            uri += (char)c;
        else
            uri << '%' << hexDigits[c >> 4] << hexDigits[c & 0x0F];
    }
    return uri;
}

juce::String trackObjectPath(const MediaPlayerState& state)
{
    if (!state.hasTune)
        return "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    // A new load has a new serial, so even reopening the same file gives the desktop a new track
    // id.
    return "/org/kelvane/Kelvane/track/" + juce::String(state.track.serial);
}

juce::String displayTitle(const TrackFacts& track)
{
    // With an empty title, "/music/x.vgz" shows as "x.vgz".
    return track.title.isNotEmpty() ? track.title : juce::File(track.path).getFileName();
}

namespace
{
using Differs = std::function<bool(const MediaPlayerState&, const MediaPlayerState&)>;
// Pairs a property's bus name with a test for whether two states would show it differently.
struct WatchedProperty
{
    const char* name;
    Differs differs;
};

// Builds that test from a pointer to a member, for any field type that has !=.
template <typename Field> Differs fieldDiffers(Field MediaPlayerState::*field)
{
    return [field](const MediaPlayerState& a, const MediaPlayerState& b) { return a.*field != b.*field; };
}

// The player properties whose changes the bus hears about, with what each depends on.
const std::vector<WatchedProperty>& watchedProperties()
{
    // One shared test for the three capabilities that all follow hasTune, so they are always
    // announced together.
    static const auto hasTuneDiffers = fieldDiffers(&MediaPlayerState::hasTune);
    // Metadata compares hasTune, all the track facts and the art path, since its dictionary is
    // built from them; names come out of changedProperties in this table's order.
    static const std::vector<WatchedProperty> table{
        {"PlaybackStatus", fieldDiffers(&MediaPlayerState::status)},
        {"LoopStatus", fieldDiffers(&MediaPlayerState::loopMode)},
        {"Rate", fieldDiffers(&MediaPlayerState::rate)},
        {"Volume", fieldDiffers(&MediaPlayerState::volume)},
        {"Metadata", [](const MediaPlayerState& a, const MediaPlayerState& b)
         { return a.hasTune != b.hasTune || a.track != b.track || a.artPath != b.artPath; }},
        {"CanGoNext", fieldDiffers(&MediaPlayerState::canGoNext)},
        {"CanGoPrevious", fieldDiffers(&MediaPlayerState::canGoPrevious)},
        {"CanPlay", hasTuneDiffers},
        {"CanPause", hasTuneDiffers},
        {"CanSeek", hasTuneDiffers},
    };
    return table;
}
} // namespace

std::vector<const char*> changedProperties(const MediaPlayerState& before, const MediaPlayerState& after)
{
    std::vector<const char*> names;
    // Every entry is tested, so two identical states give an empty list and the caller sends
    // nothing.
    for (const auto& property : watchedProperties())
        if (property.differs(before, after))
            names.push_back(property.name);
    return names;
}

bool positionJumped(const MediaPlayerState& before, const MediaPlayerState& after, double elapsedSeconds) noexcept
{
    // A change of tune, a tune appearing or vanishing, or no tune at all never counts as a seek; a
    // new track is announced through Metadata instead.
    if (before.hasTune != after.hasTune || before.track.serial != after.track.serial || !after.hasTune)
        return false;
    // A tune playing at either tick may have moved forward by up to the elapsed time at its rate; timer
    // ticks come late now and then, and positions are published per audio block, hence the slack.
    constexpr double slackSeconds = 0.25;
    const bool moving = before.status == PlaybackStatus::playing || after.status == PlaybackStatus::playing;
    // Example: 1 s between ticks at rate 2 allows 2 s forward, so any forward move of up to 2.25 s
    // is ordinary play; paused at both ticks, a move of more than 0.25 s either way counts as a
    // jump.
    const double allowance = moving ? elapsedSeconds * std::max(before.rate, after.rate) : 0.0;
    const double moved = after.positionSeconds - before.positionSeconds;
    // A backward move beyond the slack counts as a jump at any rate.
    return moved < -slackSeconds || moved > allowance + slackSeconds;
}
} // namespace MediaPlayerMapping
