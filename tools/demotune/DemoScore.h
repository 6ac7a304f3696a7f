#pragma once

// The demo tune's score: instruments, tracks, patterns and the section order, read from a text file.
// The format is described in tools/demotune/README.md.

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace demotune
{
/** Ticks per quarter note: a sixteenth is 12 ticks, a triplet eighth 16. */
constexpr int TICKS_PER_QUARTER = 48;
constexpr int TICKS_PER_BAR = 4 * TICKS_PER_QUARTER; // 4/4 throughout

/** A score that does not parse, with the line it stopped at. */
struct ScoreError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** One YM2612 operator, in the register units (AR 0-31, TL 0-127, MUL 0-15, DT 0-7, ...). */
struct FmOperatorParams
{
    int ar = 31, d1r = 0, d2r = 0, rr = 15, sl = 0, tl = 127, ks = 0, mul = 1, dt = 0, am = 0;
};

/** An FM voice; operators in the order of the algorithm diagrams (operator 1 is the feedback one). */
struct FmPatch
{
    int algorithm = 0;
    int feedback = 0;
    int ams = 0; // tremolo depth of the operators with am set
    int fms = 0; // vibrato depth
    std::array<FmOperatorParams, 4> operators;
};

/** A PSG tone instrument or a noise drum: an attenuation per 1/60 s frame, the last one held. */
struct PsgInstrument
{
    bool noise = false;
    bool white = true; // noise only: white (true) or periodic
    int noiseRate = 0; // noise only: 0-2 (clock / 512, 1024, 2048)
    std::vector<int> envelope{0};
};

/** A DAC drum synthesised by the generator: a pitch-swept sine plus filtered noise, each decaying. */
struct DacDrum
{
    double lengthSeconds = 0.2;
    double startHz = 150.0, endHz = 50.0, sweepSeconds = 0.03; // pitch falls exponentially
    double toneDecaySeconds = 0.1;
    double noise = 0.0, noiseDecaySeconds = 0.05;
    double level = 0.9; // peak, 1.0 = full 8-bit swing
};

enum class ChannelId
{
    fm1,
    fm2,
    fm3,
    fm4,
    fm5,
    psg1,
    psg2,
    psg3,
    noise,
    dac
};

/** One step of a pattern: a note, a chord, a drum or a rest, with what changes before it. */
struct Step
{
    int ticks = 0;
    std::vector<int> notes; // MIDI note numbers (A4 = 69); empty for rests and drums
    std::string drum;       // a noise or DAC drum name
    bool tie = false;       // lengthens the previous step instead of starting a new one
    std::string instrument; // "@name": switch to this patch or instrument first
    int volume = -1;        // "vN": volume offset from here on (0 = as defined); -1 = unchanged
    int arpTicks = 0;       // "arp:d": arpeggio speed from here on; 0 = unchanged
};

struct Pattern
{
    std::vector<Step> steps;
    int ticks = 0;
    int line = 0;
};

struct Track
{
    std::string name;
    std::vector<ChannelId> channels;
    std::string instrument; // starting patch (FM) or instrument (PSG)
    int volume = 0;         // added to carrier TL (FM) or attenuation (PSG)
    double gate = 0.9;      // part of a note's length that the key is held
    int arpTicks = 12;      // a chord on a one-channel track is arpeggiated at this speed
    std::string echoOf;     // replays that track's notes ...
    int echoTicks = 0;      // ... this much later ...
    int echoVolume = 0;     // ... this much quieter
    int line = 0;
};

struct Section
{
    std::string name;
    bool loopStart = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> parts; // track → patterns in order
    int line = 0;
};

struct Score
{
    double tempoBpm = 120.0;
    int lfo = -1;                            // YM2612 LFO frequency 0-7, or -1 for off
    int dacWait = 3;                         // log samples per DAC byte (44100 / dacWait Hz)
    std::map<std::string, std::string> tags; // title, author, notes ...
    std::map<std::string, FmPatch> patches;
    std::map<std::string, PsgInstrument> psgInstruments;
    std::map<std::string, DacDrum> drums;
    std::vector<Track> tracks;
    std::map<std::string, Pattern> patterns;
    std::vector<Section> sections;

    const Track* findTrack(const std::string& name) const;
};

/** Parses a score; throws ScoreError naming the line on any mistake. */
Score parseScore(const std::string& text);

bool isFmChannel(ChannelId c);
bool isPsgToneChannel(ChannelId c);
} // namespace demotune
