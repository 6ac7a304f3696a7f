// kelvane_demotune: turns the demo tune's score into the VGZ log that the player opens when it is
// started without a file.
//
//     kelvane_demotune tools/demotune/score.txt Source/GUI/demo.vgz
//
// Every note becomes YM2612 or SN76489 register writes at its time in 44100 Hz log samples; the DAC
// drums are synthesised here, stored in one type-0 data block and played byte by byte with the
// "DAC write and wait" commands (0x80-0x8F) after a bank seek (0xE0).

#include "DemoScore.h"
#include "support/VgmWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace demotune
{
namespace
{
constexpr double LOG_RATE = 44100.0;
constexpr double YM_CLOCK = 7670453.0; // NTSC Mega Drive
constexpr double SN_CLOCK = 3579545.0;
constexpr int FRAME_SAMPLES = 735; // PSG envelopes advance at 60 Hz
constexpr double PI = 3.14159265358979323846;

/** One register write (or DAC byte, or the loop mark) at a time in log samples. */
struct TimedWrite
{
    enum class Kind
    {
        loopMark, // sorts first among writes at the same sample
        command,
        dacByte,
    };
    int64_t sample = 0;
    Kind kind = Kind::command;
    std::vector<uint8_t> bytes;
};

/** A sounding note after patterns, arpeggios and echoes are resolved; times in ticks. */
struct NoteEvent
{
    int64_t start = 0;
    int64_t length = 0;
    int midi = -1; // or -1 for a drum
    std::string drum;
    std::string instrument; // patch or instrument in force
    int volume = 0;         // total volume offset
    size_t channel = 0;     // index into the track's channels
};

double midiHz(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

/** YM2612 block and 11-bit F-number for a frequency: the lowest block that keeps F-number below 2048. */
std::pair<int, int> fmFrequency(double hz)
{
    for (int block = 0; block < 8; ++block)
    {
        // Output Hz = fnum * 2^(block - 1) * (clock / 144) / 2^20.
        const double fnum = hz * 144.0 * 1048576.0 / YM_CLOCK / std::pow(2.0, block - 1);
        if (fnum < 2047.5)
            return {block, int(std::lround(fnum))};
    }
    throw ScoreError("note too high for the YM2612");
}

/** SN76489 tone period (10 bits) for a frequency: Hz = clock / (32 * period). */
int psgPeriod(double hz)
{
    const long p = std::lround(SN_CLOCK / (32.0 * hz));
    if (p < 1 || p > 1023)
        throw ScoreError("note out of the PSG's range: " + std::to_string(hz) + " Hz");
    return int(p);
}

/** Synthesises one drum as unsigned 8-bit samples at `rate` Hz, ending on the silent value 128. */
std::vector<uint8_t> synthesiseDrum(const DacDrum& d, double rate, uint32_t& noiseSeed)
{
    const int n = int(d.lengthSeconds * rate);
    std::vector<uint8_t> out;
    out.reserve(size_t(n) + 1);
    double phase = 0.0, lowNoise = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double hz = d.endHz + (d.startHz - d.endHz) * std::exp(-t / d.sweepSeconds);
        phase += 2.0 * PI * hz / rate;
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        const double white = double(noiseSeed >> 8) / double(1u << 24) * 2.0 - 1.0;
        lowNoise += 0.6 * (white - lowNoise);                       // a gentle low-pass takes the fizz off at 8 bits
        const double tail = std::min(1.0, (n - i) / (0.01 * rate)); // 10 ms fade to silence
        const double v = (std::sin(phase) * std::exp(-t / d.toneDecaySeconds) * (1.0 - d.noise) +
                          lowNoise * std::exp(-t / d.noiseDecaySeconds) * d.noise) *
                         d.level * tail;
        out.push_back(uint8_t(std::clamp(128L + std::lround(127.0 * v), 0L, 255L)));
    }
    out.push_back(128);
    return out;
}

class TuneBuilder
{
public:
    explicit TuneBuilder(const Score& s) : score(s), samplesPerTick(LOG_RATE * 60.0 / (s.tempoBpm * TICKS_PER_QUARTER))
    {
        buildDrumBank();
    }

    testing_support::VgmWriter build()
    {
        writeInit();
        int64_t sectionStart = 0, loopTick = -1;
        for (const auto& section : score.sections)
        {
            if (section.loopStart)
                loopTick = sectionStart;
            int64_t length = 0;
            for (const auto& [trackName, patternNames] : section.parts)
                length = std::max(length, playPart(*score.findTrack(trackName), patternNames, sectionStart));
            sectionStart += length;
        }
        const int64_t endTick = sectionStart;
        // Echo tracks replay their source's notes; a note delayed past the end is dropped, and so
        // is one delayed across the loop point so that the loop plays the same on every pass.
        for (const auto& track : score.tracks)
            if (!track.echoOf.empty())
                for (auto note : notesByTrack[track.echoOf])
                {
                    note.start += track.echoTicks;
                    note.volume += track.echoVolume - score.findTrack(track.echoOf)->volume + track.volume;
                    note.channel = 0;
                    if (!track.instrument.empty())
                        note.instrument = track.instrument;
                    const bool crossesLoop =
                        loopTick >= 0 && note.start >= loopTick && note.start - track.echoTicks < loopTick;
                    if (note.start + note.length <= endTick && !crossesLoop)
                        notesByTrack[track.name].push_back(note);
                }
        for (const auto& track : score.tracks)
        {
            auto& notes = notesByTrack[track.name];
            std::stable_sort(notes.begin(), notes.end(),
                             [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
            channelState.assign(track.channels.size(), {});
            bool inLoop = false;
            for (const auto& note : notes)
            {
                if (loopTick >= 0 && note.start >= loopTick && !inLoop)
                {
                    channelState.assign(track.channels.size(), {}); // the loop must not rely on earlier state
                    inLoop = true;
                }
                emitNote(track, note);
            }
        }
        if (loopTick >= 0)
            writes.push_back({toSamples(loopTick), TimedWrite::Kind::loopMark, {}});
        return serialise(toSamples(endTick));
    }

private:
    struct ChannelState
    {
        std::string instrument;
        int volume = 1000; // forces the first write
    };

    const Score& score;
    const double samplesPerTick;
    std::vector<TimedWrite> writes;
    std::map<std::string, std::vector<NoteEvent>> notesByTrack;
    std::vector<ChannelState> channelState;
    std::vector<uint8_t> drumBank;
    std::map<std::string, std::pair<uint32_t, uint32_t>> drumSpans; // offset, length in the bank
    uint32_t silenceOffset = 0;

    int64_t toSamples(int64_t ticks) const { return std::llround(double(ticks) * samplesPerTick); }

    void add(int64_t sample, std::vector<uint8_t> bytes, TimedWrite::Kind kind = TimedWrite::Kind::command)
    {
        writes.push_back({sample, kind, std::move(bytes)});
    }

    void buildDrumBank()
    {
        uint32_t seed = 0x4B656C76; // fixed: the same score always gives the same file
        for (const auto& [name, drum] : score.drums)
        {
            const auto data = synthesiseDrum(drum, LOG_RATE / score.dacWait, seed);
            drumSpans[name] = {uint32_t(drumBank.size()), uint32_t(data.size())};
            drumBank.insert(drumBank.end(), data.begin(), data.end());
        }
        silenceOffset = uint32_t(drumBank.size());
        drumBank.push_back(128);
    }

    void writeInit()
    {
        const int64_t t = 0;
        add(t, {0x52, 0x22, uint8_t(score.lfo >= 0 ? 0x08 | score.lfo : 0)}); // LFO
        add(t, {0x52, 0x27, 0x00});                                           // channel 3 normal mode
        for (uint8_t key : {0, 1, 2, 4, 5, 6})
            add(t, {0x52, 0x28, key}); // every key off
        add(t, {0x52, 0x2A, 0x80});    // DAC at its middle value
        add(t, {0x52, 0x2B, 0x80});    // DAC replaces channel 6 for the whole tune
        add(t, {0x53, 0xB6, 0xC0});    // DAC on both speakers
        for (uint8_t latch : {0x9F, 0xBF, 0xDF, 0xFF})
            add(t, {0x50, latch}); // every PSG channel silent
    }

    /** Lays a section's patterns for one track out in time; returns their length in ticks. */
    int64_t playPart(const Track& track, const std::vector<std::string>& patternNames, int64_t start)
    {
        int64_t t = start;
        auto& notes = notesByTrack[track.name];
        // Every section starts from the track's own instrument, volume and arpeggio speed.
        PartState state{track.instrument, 0, track.arpTicks};
        for (const auto& name : patternNames)
        {
            const Pattern& pattern = score.patterns.at(name);
            std::vector<size_t> lastNotes; // indexes in `notes` of the previous step, for ties
            for (const auto& step : pattern.steps)
            {
                if (!step.instrument.empty())
                    state.instrument = step.instrument;
                if (step.volume >= 0)
                    state.volume = step.volume;
                if (step.arpTicks > 0)
                    state.arpTicks = step.arpTicks;
                if (step.tie)
                {
                    for (size_t i : lastNotes)
                        notes[i].length += step.ticks;
                }
                else
                {
                    lastNotes.clear();
                    const bool arpeggio = step.notes.size() > 1 && track.channels.size() == 1;
                    auto addNote = [&](int64_t at, int64_t length, int midi, size_t channel)
                    {
                        lastNotes.push_back(notes.size());
                        notes.push_back(
                            {at, length, midi, step.drum, state.instrument, track.volume + state.volume, channel});
                    };
                    if (!step.drum.empty())
                        addNote(t, step.ticks, -1, 0);
                    else if (arpeggio)
                        for (int64_t at = t, i = 0; at < t + step.ticks; at += state.arpTicks, ++i)
                            addNote(at, std::min<int64_t>(state.arpTicks, t + step.ticks - at),
                                    step.notes[size_t(i) % step.notes.size()], 0);
                    else
                        for (size_t i = 0; i < step.notes.size() && i < track.channels.size(); ++i)
                            addNote(t, step.ticks, step.notes[i], i);
                }
                t += step.ticks;
            }
        }
        return t - start;
    }

    struct PartState
    {
        std::string instrument;
        int volume = 0;
        int arpTicks = 12;
    };

    void emitNote(const Track& track, const NoteEvent& note)
    {
        const ChannelId channel = track.channels[note.channel];
        const int64_t start = toSamples(note.start);
        const int64_t end = toSamples(note.start + note.length);
        const int64_t release =
            note.drum.empty() ? toSamples(note.start + std::max<int64_t>(1, std::llround(note.length * track.gate)))
                              : end;
        if (isFmChannel(channel))
            emitFmNote(note, int(channel), start, release);
        else if (channel == ChannelId::dac)
            emitDacHit(note, start, end);
        else
            emitPsgNote(note, channel, start, release);
    }

    // ---- YM2612 -------------------------------------------------------------------------------

    void emitFmNote(const NoteEvent& note, int fmIndex, int64_t start, int64_t release)
    {
        const uint8_t port = uint8_t(fmIndex >= 3 ? 0x53 : 0x52);
        const int slot = fmIndex % 3;
        const uint8_t key = uint8_t(fmIndex >= 3 ? fmIndex + 1 : fmIndex); // 0x28 channel codes 0-2, 4-6
        auto& state = channelState[note.channel];
        const auto patchIt = score.patches.find(note.instrument);
        if (patchIt == score.patches.end())
            throw ScoreError("unknown FM patch '" + note.instrument + "'");
        const FmPatch& patch = patchIt->second;

        add(start, {0x52, 0x28, key}); // key off first, so that a legato note restarts its envelope
        if (state.instrument != note.instrument || state.volume != note.volume)
        {
            writeFmPatch(patch, port, slot, note.volume, start);
            state = {note.instrument, note.volume};
        }
        const auto [block, fnum] = fmFrequency(midiHz(note.midi));
        add(start, {port, uint8_t(0xA4 + slot), uint8_t((block << 3) | (fnum >> 8))});
        add(start, {port, uint8_t(0xA0 + slot), uint8_t(fnum & 0xFF)});
        add(start, {0x52, 0x28, uint8_t(0xF0 | key)});
        add(release, {0x52, 0x28, key});
    }

    void writeFmPatch(const FmPatch& p, uint8_t port, int slot, int volume, int64_t t)
    {
        // Carriers per algorithm, bit n = operator n + 1: their TL sets the loudness.
        static const uint8_t CARRIERS[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};
        // Register slots of operators 1-4 within a channel's block of sixteen: 0, 8, 4, 12.
        static const int OPERATOR_OFFSET[4] = {0, 8, 4, 12};
        for (int op = 0; op < 4; ++op)
        {
            const FmOperatorParams& o = p.operators[size_t(op)];
            const bool carrier = (CARRIERS[p.algorithm] >> op) & 1;
            const int tl = std::clamp(o.tl + (carrier ? volume : 0), 0, 127);
            const int r = slot + OPERATOR_OFFSET[op];
            add(t, {port, uint8_t(0x30 + r), uint8_t((o.dt << 4) | o.mul)});
            add(t, {port, uint8_t(0x40 + r), uint8_t(tl)});
            add(t, {port, uint8_t(0x50 + r), uint8_t((o.ks << 6) | o.ar)});
            add(t, {port, uint8_t(0x60 + r), uint8_t((o.am << 7) | o.d1r)});
            add(t, {port, uint8_t(0x70 + r), uint8_t(o.d2r)});
            add(t, {port, uint8_t(0x80 + r), uint8_t((o.sl << 4) | o.rr)});
            add(t, {port, uint8_t(0x90 + r), 0x00}); // no SSG-EG
        }
        add(t, {port, uint8_t(0xB0 + slot), uint8_t((p.feedback << 3) | p.algorithm)});
        add(t, {port, uint8_t(0xB4 + slot), uint8_t(0xC0 | (p.ams << 4) | p.fms)});
    }

    // ---- SN76489 ------------------------------------------------------------------------------

    void emitPsgNote(const NoteEvent& note, ChannelId channel, int64_t start, int64_t release)
    {
        const std::string& name = note.drum.empty() ? note.instrument : note.drum;
        const auto it = score.psgInstruments.find(name);
        if (it == score.psgInstruments.end())
            throw ScoreError("unknown PSG instrument '" + name + "'");
        const PsgInstrument& inst = it->second;
        const int c = channel == ChannelId::noise ? 3 : int(channel) - int(ChannelId::psg1);
        const uint8_t latch = uint8_t(0x80 | (c << 5));
        if (c == 3)
            add(start, {0x50, uint8_t(0xE0 | (inst.white ? 4 : 0) | inst.noiseRate)});
        else
        {
            const int period = psgPeriod(midiHz(note.midi));
            add(start, {0x50, uint8_t(latch | (period & 0x0F))});
            add(start, {0x50, uint8_t((period >> 4) & 0x3F)});
        }
        int written = -1;
        for (int64_t frame = 0;; ++frame)
        {
            const int64_t at = start + frame * FRAME_SAMPLES;
            if (at >= release)
                break;
            const int env = inst.envelope[std::min(size_t(frame), inst.envelope.size() - 1)];
            const int attenuation = std::clamp(env + note.volume, 0, 15);
            if (attenuation != written)
                add(at, {0x50, uint8_t(latch | 0x10 | attenuation)});
            written = attenuation;
            if (frame >= int64_t(inst.envelope.size()))
                break; // the last value holds
        }
        if (written != 15)
            add(release, {0x50, uint8_t(latch | 0x1F)});
    }

    // ---- DAC ----------------------------------------------------------------------------------

    void emitDacHit(const NoteEvent& note, int64_t start, int64_t end)
    {
        const auto it = drumSpans.find(note.drum);
        if (it == drumSpans.end())
            throw ScoreError("unknown drum '" + note.drum + "'");
        const auto [offset, length] = it->second;
        auto seek = [&](int64_t at, uint32_t position) {
            add(at,
                {0xE0, uint8_t(position), uint8_t(position >> 8), uint8_t(position >> 16), uint8_t(position >> 24)});
        };
        seek(start, offset);
        int64_t at = start;
        for (uint32_t i = 0; i < length; ++i, at += score.dacWait)
        {
            if (at >= end)
            {
                // Cut by the next hit: land on the middle value instead of holding a sample.
                seek(at - score.dacWait, silenceOffset);
                add(at - score.dacWait, {0x80}, TimedWrite::Kind::dacByte);
                return;
            }
            add(at, {0x80}, TimedWrite::Kind::dacByte);
        }
    }

    // ---- The log ------------------------------------------------------------------------------

    /** Orders the writes and turns the gaps into waits; a DAC byte's own wait field takes short gaps. */
    testing_support::VgmWriter serialise(int64_t endSample)
    {
        std::stable_sort(writes.begin(), writes.end(),
                         [](const TimedWrite& a, const TimedWrite& b) {
                             return a.sample != b.sample ? a.sample < b.sample
                                                         : a.kind == TimedWrite::Kind::loopMark && b.kind != a.kind;
                         });
        testing_support::VgmWriter vgm;
        vgm.version(0x150).field(0x28, 0x00100009); // SN76489 feedback 0x0009, 16-bit shift register
        vgm.dataBlock(0x00, drumBank);

        std::vector<uint8_t> commands;
        int64_t now = 0;
        int64_t pendingDac = -1; // index in `commands` of a DAC byte whose wait field is still free
        auto flush = [&](int64_t samples)
        {
            vgm.bytes(commands).addSamples(uint32_t(samples));
            commands.clear();
            pendingDac = -1;
        };
        int64_t flushedUpTo = 0;
        auto waitUntil = [&](int64_t target)
        {
            int64_t gap = target - now;
            if (gap > 0 && pendingDac >= 0)
            {
                const int64_t folded = std::min<int64_t>(gap, 15);
                commands[size_t(pendingDac)] = uint8_t(0x80 | folded);
                gap -= folded;
            }
            while (gap > 0)
            {
                if (gap <= 16)
                {
                    commands.push_back(uint8_t(0x70 + gap - 1));
                    gap = 0;
                }
                else if (gap == 735 || gap == 882)
                {
                    commands.push_back(gap == 735 ? 0x62 : 0x63);
                    gap = 0;
                }
                else
                {
                    const int64_t chunk = std::min<int64_t>(gap, 0xFFFF);
                    commands.push_back(0x61);
                    commands.push_back(uint8_t(chunk & 0xFF));
                    commands.push_back(uint8_t(chunk >> 8));
                    gap -= chunk;
                }
            }
            if (target > now)
                pendingDac = -1;
            now = std::max(now, target);
        };
        for (const auto& w : writes)
        {
            waitUntil(w.sample);
            if (w.kind == TimedWrite::Kind::loopMark)
            {
                flush(now - flushedUpTo);
                flushedUpTo = now;
                vgm.loopHere();
                continue;
            }
            pendingDac = w.kind == TimedWrite::Kind::dacByte ? int64_t(commands.size()) : -1;
            commands.insert(commands.end(), w.bytes.begin(), w.bytes.end());
        }
        waitUntil(endSample);
        flush(now - flushedUpTo);
        vgm.end();
        return vgm;
    }
};

/** GD3 strings are UTF-16; the tags are within the Basic Multilingual Plane. */
std::u16string utf16(const std::string& s)
{
    std::u16string out;
    for (const juce::juce_wchar c : juce::String::fromUTF8(s.c_str()))
        out.push_back(char16_t(c <= 0xFFFF ? c : '?'));
    return out;
}
} // namespace
} // namespace demotune

int main(int argc, char** argv)
{
    using namespace demotune;
    if (argc != 3)
    {
        std::cerr << "usage: kelvane_demotune SCORE.txt OUTPUT.vgz\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in)
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try
    {
        const Score score = parseScore(text.str());
        auto vgm = TuneBuilder(score).build();
        auto tag = [&](const char* name)
        {
            const auto it = score.tags.find(name);
            return utf16(it == score.tags.end() ? std::string() : it->second);
        };
        vgm.gd3({tag("title"), u"", tag("game"), u"", tag("system"), u"", tag("author"), u"", tag("date"),
                 tag("creator"), tag("notes")});

        // Written beside the target and renamed over it, so a failed run never leaves half a file.
        const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
        const juce::File temporary = target.getSiblingFile(target.getFileName() + ".part");
        const bool compressed = target.hasFileExtension("vgz");
        vgm.writeTo(temporary, compressed);
        if (!temporary.existsAsFile() || !temporary.moveFileTo(target))
        {
            temporary.deleteFile();
            std::cerr << "cannot write " << argv[2] << "\n";
            return 1;
        }
        const auto plain = vgm.build();
        std::printf("%s: %zu bytes (%zu uncompressed)\n", argv[2], size_t(target.getSize()), plain.size());
    }
    catch (const ScoreError& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
