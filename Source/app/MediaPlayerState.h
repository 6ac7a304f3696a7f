#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/**
    What the desktop's media controls (MPRIS on the session bus) see of the player: a plain copy of
    the panel's state taken on the message thread, and the pure mappings between the panel's terms
    (knob positions, log seconds, play modes) and the bus's (rates, microseconds, status names).
    Nothing here touches the bus, so all of it is tested without one.
*/
enum class PlaybackStatus
{
    stopped,
    playing,
    paused
};

/** The play modes as the bus names them: None = play the pack through once, Track = loop the tune
    forever, Playlist = repeat the pack. */
enum class LoopMode
{
    none,
    track,
    playlist
};

/** The timing facts of a loaded log, in log seconds, and how a finite play of it ends. */
struct TuneTiming
{
    double logEndSeconds = 0.0;    // end of the log, the wait after its last command included
    double loopStartSeconds = 0.0; // log time of the loop point
    bool looping = false;
    int loopsBeforeFade = 2;  // passes of the loop after the intro before a looping tune fades
    double fadeSeconds = 0.0; // length of that fade

    bool operator==(const TuneTiming& other) const;

    /** The tune's real play length: intro, the loops and the fade when it loops, else the log's end. */
    double playLengthSeconds() const noexcept;
    /**
        The log position a requested play position means: itself within the log, folded into the
        loop beyond the log's end for a looping tune; nothing for a negative or NaN request or one
        past the play length (the bus asks us to ignore those).
    */
    std::optional<double> logPositionFor(double playSeconds) const noexcept;
};

struct TrackFacts
{
    juce::String path; // the log's absolute path; empty without a tune
    juce::String title, author, game;
    int trackNumber = 0; // place in its pack, from 1; 0 when it is not in a pack
    TuneTiming timing;
    int serial = 0; // new for every track loaded: the bus's track id follows it

    bool operator==(const TrackFacts& other) const;
    bool operator!=(const TrackFacts& other) const { return !(*this == other); }
};

struct MediaPlayerState
{
    bool hasTune = false;
    TrackFacts track;
    PlaybackStatus status = PlaybackStatus::stopped;
    LoopMode loopMode = LoopMode::track;
    double rate = 1.0;            // the speed knob's factor, 0.5-2
    double volume = 1.0;          // the volume knob, 0-1
    double positionSeconds = 0.0; // log time, as the time bar shows it
    bool canGoNext = false, canGoPrevious = false;
    juce::String artPath; // a PNG in the private runtime folder; empty when there is none
};

namespace MediaPlayerMapping
{
constexpr double minimumRate = 0.5;
constexpr double maximumRate = 2.0;

/** The speed a knob position means: 0.5-1.0 as it is, above the middle 4/3 of it (1.33-2.0). */
double rateForKnob(double knobValue) noexcept;
/**
    The knob position that gives the rate nearest to `rate` (clamped to 0.5-2). The knob jumps from
    1.0 to 4/3 at its middle: rates in between go to whichever end is nearer.
*/
double knobForRate(double rate) noexcept;

/** A rate the bus asked for, clamped to 0.5-2; nothing for NaN or a rate of 0 or below (0 pauses). */
std::optional<double> acceptedRate(double requested) noexcept;
/** A volume the bus asked for, clamped to the knob's 0-1; nothing for NaN. */
std::optional<double> acceptedVolume(double requested) noexcept;

const char* playbackStatusName(PlaybackStatus status) noexcept;
const char* loopStatusName(LoopMode mode) noexcept;
std::optional<LoopMode> loopModeForName(const juce::String& name);

/** Whole microseconds, the bus's unit for times (rounded to nearest). */
int64_t toMicroseconds(double seconds) noexcept;

/** `file://` and the path with every byte outside [A-Za-z0-9-._~/] percent-encoded (UTF-8). */
juce::String fileUri(const juce::String& absolutePath);
/** The track id of the bus: an object path of ours, new for every serial; the bus's NoTrack without a tune. */
juce::String trackObjectPath(const MediaPlayerState& state);
/** The title the desktop shows: the tune's title, else its file name. */
juce::String displayTitle(const TrackFacts& track);

/** The player properties (bus names) whose value differs between two states; Position never (it has no signal). */
std::vector<const char*> changedProperties(const MediaPlayerState& before, const MediaPlayerState& after);
/**
    Whether the position moved otherwise than playing does in `elapsedSeconds` of wall time
    (a seek, a rewind, a jump back to the loop point) on the same track: the bus's Seeked signal.
*/
bool positionJumped(const MediaPlayerState& before, const MediaPlayerState& after, double elapsedSeconds) noexcept;
} // namespace MediaPlayerMapping
