/*
 * Parses a plain-text music score into a Score of tempo, tags, FM patches, PSG and noise
 * instruments, DAC drums, tracks, patterns and sections, and rejects bad input by throwing
 * ScoreError with the line number. parseScore reads line by line, strips comments, and uses a
 * per-line keyword dispatch plus two multi-line modes: collecting pattern tokens until "end", and
 * reading exactly four operator lines after an "fm" line. Patterns are turned into timed steps by
 * parsePattern using the tick lengths from parseDuration and the note numbers from parseNote.
 * After all lines are read, cross-checks resolve echo sources, instrument names and section
 * pattern lengths, so that later stages can look up every name without failing.
 */
#include "DemoScore.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace demotune
{
namespace
{
// Splits on any run of whitespace, so no returned word is ever empty; later code relies on this
// when it reads t[0] or w[0].
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

[[noreturn]] void fail(int line, const std::string& message)
{
    // The message takes the form "score line N: message", so every parse error points at a score
    // line.
    throw ScoreError("score line " + std::to_string(line) + ": " + message);
}

int toInt(const std::string& s, int line)
{
    char* end = nullptr;
    // Base 10 only; a token such as "12x" or "" is rejected because strtol must consume the whole
    // string.
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0')
        fail(line, "expected a whole number, got '" + s + "'");
    return int(v);
}

double toDouble(const std::string& s, int line)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0')
        fail(line, "expected a number, got '" + s + "'");
    return v;
}

/** "q", "e.", "s3": whole, half, quarter, eighth, sixteenth, thirty-second; '.' dots, '3' triplet. */
int parseDuration(const std::string& s)
{
    // Ticks per note value, with a quarter note at 48. A dot adds half, so "e." is 24 + 12 = 36. A
    // triplet takes two thirds, so "s3" is 12 * 2 / 3 = 8 and "q3" is 32.
    static const std::map<char, int> base{{'w', 192}, {'h', 96}, {'q', 48}, {'e', 24}, {'s', 12}, {'t', 6}};
    // Returns 0 for anything that is not a duration word, and callers use 0 to mean "not a
    // duration". Words longer than two characters never count.
    if (s.empty() || s.size() > 2 || base.count(s[0]) == 0)
        return 0;
    int ticks = base.at(s[0]);
    if (s.size() == 2)
    {
        if (s[1] == '.')
            ticks += ticks / 2;
        else if (s[1] == '3')
            ticks = ticks * 2 / 3;
        else
            return 0;
    }
    return ticks;
}

/** "A4", "C#5", "Bb3" to a MIDI note number (C4 = 60), or -1. */
int parseNote(const std::string& s)
{
    // Indexed by letter minus 'A', giving each natural note's offset from C within an octave.
    static const int semitone[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (s.size() < 2 || s[0] < 'A' || s[0] > 'G')
        return -1;
    int n = semitone[s[0] - 'A'];
    size_t i = 1;
    // One optional '#' raises the note by a semitone and one optional 'b' lowers it. After the
    // accidental, exactly one digit must end the string.
    if (s[i] == '#' || s[i] == 'b')
        n += (s[i++] == '#') ? 1 : -1;
    if (i + 1 != s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return -1;
    // The octave digit plus one gives octaves above MIDI 0. For example, "A4" is 12 * 5 + 9 = 69,
    // "C#5" is 12 * 6 + 1 = 73, and "Bb3" is 12 * 4 + 10 = 58.
    return 12 * (s[i] - '0' + 1) + n;
}

// Leaves out untouched and returns false for an unknown name; track parsing uses that false to
// find where the channel list ends.
bool parseChannel(const std::string& s, ChannelId& out)
{
    static const std::map<std::string, ChannelId> names{
        {"fm1", ChannelId::fm1},     {"fm2", ChannelId::fm2},   {"fm3", ChannelId::fm3},   {"fm4", ChannelId::fm4},
        {"fm5", ChannelId::fm5},     {"psg1", ChannelId::psg1}, {"psg2", ChannelId::psg2}, {"psg3", ChannelId::psg3},
        {"noise", ChannelId::noise}, {"dac", ChannelId::dac}};
    const auto it = names.find(s);
    if (it == names.end())
        return false;
    out = it->second;
    return true;
}

/** Reads "key value" pairs from words[first...]. */
std::map<std::string, std::string> keyValues(const std::vector<std::string>& words, size_t first, int line)
{
    std::map<std::string, std::string> kv;
    // Any odd count of remaining words fails. If a key repeats, its later value overwrites the
    // earlier one.
    if ((words.size() - first) % 2 != 0)
        fail(line, "expected key/value pairs");
    for (size_t i = first; i < words.size(); i += 2)
        kv[words[i]] = words[i + 1];
    return kv;
}

// w[0] is the "opN" word, which parseScore has already checked, so only the ten numbers after it
// are parsed here.
FmOperatorParams parseOperator(const std::vector<std::string>& w, int line)
{
    // op<N> AR D1R D2R RR SL TL KS MUL DT AM
    if (w.size() != 11)
        fail(line, "an operator line has ten numbers: AR D1R D2R RR SL TL KS MUL DT AM");
    int v[10];
    for (int i = 0; i < 10; ++i)
        v[i] = toInt(w[size_t(i) + 1], line);
    // Inclusive upper bounds in the same order as the fields in the comment above; each lower
    // bound is 0.
    static const int limit[10] = {31, 31, 31, 15, 15, 127, 3, 15, 7, 1};
    for (int i = 0; i < 10; ++i)
        if (v[i] < 0 || v[i] > limit[i])
            fail(line, "operator value " + std::to_string(v[i]) + " out of range");
    // Fields are filled by position, so the order of FmOperatorParams members must match the order
    // of the ten numbers.
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
}

/** "12" or "12*4" (twelve, four frames long) into an envelope. */
void appendEnvelope(std::vector<int>& env, const std::string& word, int line)
{
    const auto star = word.find('*');
    const int value = toInt(word.substr(0, star), line);
    // Without a '*' the value lasts one frame. For example, "12*4" appends four entries of 12.
    const int count = star == std::string::npos ? 1 : toInt(word.substr(star + 1), line);
    if (value < 0 || value > 15 || count < 1 || count > 600)
        fail(line, "bad envelope entry '" + word + "'");
    env.insert(env.end(), size_t(count), value);
}

// Tokens may span several score lines; line is the line of the "pattern" header and is used for
// every error.
Pattern parsePattern(const std::vector<std::string>& tokens, int line)
{
    Pattern p;
    p.line = line;
    // Durations carry over: each step uses the last duration given, starting from a quarter note
    // (48 ticks).
    int duration = 48;
    Step pending; // carries @instrument, vN and arp:d to the next sounding step
    const Step* previous = nullptr;
    // Every step, rests included, takes the pending settings and then clears them. A setting
    // therefore applies to exactly one step and is never inherited by later steps.
    auto push = [&](Step s)
    {
        s.instrument = pending.instrument;
        s.volume = pending.volume;
        s.arpTicks = pending.arpTicks;
        pending = Step{};
        p.steps.push_back(s);
        p.ticks += s.ticks;
        // previous points into p.steps and is read only before the next push_back, so a later
        // reallocation cannot affect it.
        previous = &p.steps.back();
    };
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string& t = tokens[i];
        // A duration written after a step applies to it and to the following ones.
        const bool durationNext = i + 1 < tokens.size() && parseDuration(tokens[i + 1]) > 0;
        auto stepTicks = [&]
        {
            // Advancing i consumes the duration word so the loop does not see it as a token.
            // Non-step tokens never call this, so a duration after "@x" or "v5" reaches the error
            // below.
            if (durationNext)
                duration = parseDuration(tokens[++i]);
            return duration;
        };
        if (t == "|")
        {
            // A bar line checks only that the running total is on a bar boundary. It adds no step.
            if (p.ticks % TICKS_PER_BAR != 0)
                fail(line, "bar ending before token " + std::to_string(i) + " is " +
                               std::to_string(p.ticks % TICKS_PER_BAR) + " ticks long, not " +
                               std::to_string(TICKS_PER_BAR));
            continue;
        }
        if (t[0] == '@')
        {
            pending.instrument = t.substr(1);
            continue;
        }
        if (t.size() > 1 && t[0] == 'v' && std::isdigit(static_cast<unsigned char>(t[1])))
        {
            pending.volume = toInt(t.substr(1), line);
            continue;
        }
        if (t.rfind("arp:", 0) == 0)
        {
            pending.arpTicks = parseDuration(t.substr(4));
            if (pending.arpTicks == 0)
                fail(line, "bad arpeggio speed '" + t + "'");
            continue;
        }
        // A duration is allowed only right after a step; any other duration word lands here.
        if (parseDuration(t) > 0)
            fail(line, "duration '" + t + "' without a note before it");

        Step s;
        // A rest: no notes and no drum, only ticks.
        if (t == "r")
        {
        }
        else if (t == "~" || t == "=")
        {
            // "~" and "=" repeat the previous step's notes or drum. Only "~" sets tie; "=" copies
            // the sound with tie false.
            if (previous == nullptr)
                fail(line, "'" + t + "' with nothing before it");
            s.notes = previous->notes;
            s.drum = previous->drum;
            s.tie = (t == "~");
        }
        else if (std::isupper(static_cast<unsigned char>(t[0])))
        {
            // Uppercase tokens are notes or '+'-joined chords. For example, "C4+E4+G4" gives 60,
            // 64 and 67 in one step.
            std::istringstream chord(t);
            for (std::string n; std::getline(chord, n, '+');)
            {
                const int midi = parseNote(n);
                if (midi < 0)
                    fail(line, "bad note '" + n + "'");
                s.notes.push_back(midi);
            }
        }
        else if (std::islower(static_cast<unsigned char>(t[0])))
            s.drum = t;
        else
            fail(line, "unknown token '" + t + "'");
        s.ticks = stepTicks();
        push(s);
    }
    // Checked again at the end because the last bar may have no closing "|".
    if (p.ticks % TICKS_PER_BAR != 0)
        fail(line, "pattern is not a whole number of bars");
    return p;
}
} // namespace

bool isFmChannel(ChannelId c)
{
    // Relies on ChannelId ordering, since every value up to fm5 counts as FM.
    return c <= ChannelId::fm5;
}

bool isPsgToneChannel(ChannelId c)
{
    return c >= ChannelId::psg1 && c <= ChannelId::psg3;
}

// Linear search that returns the first track with that name. The pointer stays valid only while
// tracks is not changed.
const Track* Score::findTrack(const std::string& name) const
{
    for (const auto& t : tracks)
        if (t.name == name)
            return &t;
    return nullptr;
}

Score parseScore(const std::string& text)
{
    Score score;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;

    // Multi-line blocks: an FM patch takes four operator lines; a pattern runs until "end".
    FmPatch* patch = nullptr;
    // A value of 4 means no patch is being read. An "fm" line resets it to 0, and the next four
    // non-blank lines must then be op1 to op4 in that order.
    int operatorsRead = 4;
    // A non-empty name means a pattern block is open, and all lines are collected until a lone
    // "end".
    std::string patternName;
    std::vector<std::string> patternTokens;
    int patternLine = 0;
    Section* section = nullptr;

    while (std::getline(in, raw))
    {
        ++lineNo;
        // A comment starts with a '#' at the start of a word ('#' inside a word is a sharp: G#4).
        size_t hash = raw.find('#');
        // Skips any '#' that directly follows a non-space character. For example, in "G#4 C4 #
        // lead" the sharp at index 1 is kept and the line is cut before the second '#'. A '#' at
        // index 0 cuts the whole line.
        while (hash != std::string::npos && hash > 0 && !std::isspace(static_cast<unsigned char>(raw[hash - 1])))
            hash = raw.find('#', hash + 1);
        const std::string line = raw.substr(0, hash);
        const auto w = splitWords(line);
        if (w.empty())
            continue;

        if (!patternName.empty())
        {
            if (w[0] == "end" && w.size() == 1)
            {
                // The pattern is parsed only at "end", so its errors report the header line.
                score.patterns[patternName] = parsePattern(patternTokens, patternLine);
                patternName.clear();
                patternTokens.clear();
            }
            else
                patternTokens.insert(patternTokens.end(), w.begin(), w.end());
            continue;
        }
        if (operatorsRead < 4)
        {
            // Checked before keyword dispatch, so no keyword is recognized until all four operator
            // lines are read.
            if (w[0] != "op" + std::to_string(operatorsRead + 1))
                fail(lineNo, "expected op" + std::to_string(operatorsRead + 1));
            patch->operators[size_t(operatorsRead++)] = parseOperator(w, lineNo);
            continue;
        }

        const std::string& key = w[0];
        if (key == "tempo" && w.size() == 2)
            score.tempoBpm = toDouble(w[1], lineNo);
        else if (key == "lfo" && w.size() == 2)
            score.lfo = w[1] == "off" ? -1 : toInt(w[1], lineNo);
        else if (key == "dac-wait" && w.size() == 2)
            score.dacWait = toInt(w[1], lineNo);
        else if (key == "tag" && w.size() >= 3)
        {
            // Searches past the end of the tag name, so the value keeps its inner spacing. For
            // example, "tag title  My  Song" stores "My  Song" after trailing blanks are trimmed.
            const auto start = line.find(w[2], line.find(w[1]) + w[1].size());
            std::string value = line.substr(start);
            value.erase(value.find_last_not_of(" \t\r") + 1);
            score.tags[w[1]] = value;
        }
        else if (key == "fm" && w.size() >= 2)
        {
            // Reusing a patch name writes into the same entry, so settings not given on the new
            // line keep their earlier values.
            patch = &score.patches[w[1]];
            for (const auto& [k, v] : keyValues(w, 2, lineNo))
            {
                const int n = toInt(v, lineNo);
                if (k == "alg" && n >= 0 && n <= 7)
                    patch->algorithm = n;
                else if (k == "fb" && n >= 0 && n <= 7)
                    patch->feedback = n;
                else if (k == "ams" && n >= 0 && n <= 3)
                    patch->ams = n;
                else if (k == "fms" && n >= 0 && n <= 7)
                    patch->fms = n;
                else
                    fail(lineNo, "bad FM patch setting '" + k + " " + v + "'");
            }
            operatorsRead = 0;
        }
        else if ((key == "psg" || key == "noise") && w.size() >= 2)
        {
            PsgInstrument& inst = score.psgInstruments[w[1]];
            inst.noise = (key == "noise");
            // Cleared so that a redefined instrument gets a new envelope instead of a longer one.
            inst.envelope.clear();
            for (size_t i = 2; i < w.size(); ++i)
            {
                if (w[i] == "periodic" || w[i] == "white")
                    inst.white = (w[i] == "white");
                else if (w[i] == "rate" && i + 1 < w.size())
                    inst.noiseRate = toInt(w[++i], lineNo);
                else if (w[i] == "env")
                    while (i + 1 < w.size())
                        appendEnvelope(inst.envelope, w[++i], lineNo);
                else
                    fail(lineNo, "unknown PSG setting '" + w[i] + "'");
            }
            if (inst.envelope.empty() || inst.noiseRate < 0 || inst.noiseRate > 2)
                fail(lineNo, "a PSG instrument needs an envelope (and a noise rate 0-2)");
        }
        else if (key == "drum" && w.size() >= 2)
        {
            DacDrum& d = score.drums[w[1]];
            // Maps each setting name to the DacDrum member it writes, so one lookup handles every
            // numeric field.
            const std::map<std::string, double*> fields{{"length", &d.lengthSeconds},
                                                        {"start", &d.startHz},
                                                        {"end", &d.endHz},
                                                        {"sweep", &d.sweepSeconds},
                                                        {"tone-decay", &d.toneDecaySeconds},
                                                        {"noise", &d.noise},
                                                        {"noise-decay", &d.noiseDecaySeconds},
                                                        {"level", &d.level}};
            for (const auto& [k, v] : keyValues(w, 2, lineNo))
            {
                const auto it = fields.find(k);
                if (it == fields.end())
                    fail(lineNo, "unknown drum setting '" + k + "'");
                *it->second = toDouble(v, lineNo);
            }
            if (d.lengthSeconds <= 0 || d.lengthSeconds > 1.0 || d.level < 0 || d.level > 1.0)
                fail(lineNo, "a drum lasts up to 1 s with a level up to 1");
        }
        else if (key == "track" && w.size() >= 3)
        {
            Track t;
            t.name = w[1];
            t.line = lineNo;
            size_t i = 2;
            // Channel names are read until the first word that is not a channel; the words from
            // there on must be key/value pairs. For example, "track lead fm1 fm2 gate 0.8" gives
            // two channels.
            for (ChannelId c; i < w.size() && parseChannel(w[i], c); ++i)
                t.channels.push_back(c);
            if (t.channels.empty())
                fail(lineNo, "a track needs at least one channel");
            for (const auto& [k, v] : keyValues(w, i, lineNo))
            {
                if (k == "instrument")
                    t.instrument = v;
                else if (k == "volume")
                    t.volume = toInt(v, lineNo);
                else if (k == "gate")
                    t.gate = toDouble(v, lineNo);
                else if (k == "arp")
                    t.arpTicks = parseDuration(v);
                else if (k == "echo")
                {
                    // echo SOURCE:DURATION:VOLUME, e.g. lead:e.:5
                    std::istringstream parts(v);
                    // For example, "lead:e.:5" gives source "lead", delay 36 ticks and volume 5.
                    // Without a volume part, the volume is 0.
                    std::string source, delay, quieter;
                    std::getline(parts, source, ':');
                    std::getline(parts, delay, ':');
                    std::getline(parts, quieter, ':');
                    t.echoOf = source;
                    t.echoTicks = parseDuration(delay);
                    t.echoVolume = quieter.empty() ? 0 : toInt(quieter, lineNo);
                    if (t.echoTicks == 0)
                        fail(lineNo, "echo needs SOURCE:DELAY[:VOLUME]");
                }
                else
                    fail(lineNo, "unknown track setting '" + k + "'");
            }
            // An arp value that is not a duration word parses to 0 and fails here.
            if (t.arpTicks == 0 || t.gate <= 0 || t.gate > 1.0)
                fail(lineNo, "bad arp speed or gate");
            score.tracks.push_back(t);
        }
        else if (key == "pattern" && w.size() == 2)
        {
            patternName = w[1];
            patternLine = lineNo;
            if (score.patterns.count(patternName) != 0)
                fail(lineNo, "pattern '" + patternName + "' defined twice");
        }
        else if (key == "section" && (w.size() == 2 || (w.size() == 3 && w[2] == "loop")))
        {
            // The trailing "loop" word sets the loop flag. The new section then receives the track
            // lines that follow.
            score.sections.push_back({w[1], w.size() == 3, {}, lineNo});
            section = &score.sections.back();
        }
        else if (section != nullptr && score.findTrack(key) != nullptr)
        {
            std::vector<std::string> names;
            for (size_t i = 1; i < w.size(); ++i)
            {
                // "name*3" plays a pattern three times.
                const auto star = w[i].find('*');
                const int count = star == std::string::npos ? 1 : toInt(w[i].substr(star + 1), lineNo);
                // A count of zero or below adds nothing. For example, "intro*2 verse" gives intro,
                // intro, verse.
                names.insert(names.end(), size_t(std::max(count, 0)), w[i].substr(0, star));
            }
            section->parts.emplace_back(key, names);
        }
        else
            fail(lineNo, "cannot read '" + line + "'");
    }
    if (!patternName.empty() || operatorsRead < 4)
        fail(lineNo, "the score ends inside a pattern or a patch");

    // Cross-checks, so that the generator can trust every name.
    for (const auto& t : score.tracks)
    {
        // An echo source must exist, must not be an echo itself and must not be the same track, so
        // echoes are at most one level deep.
        const Track* source = t.echoOf.empty() ? nullptr : score.findTrack(t.echoOf);
        if (!t.echoOf.empty() && (source == nullptr || !source->echoOf.empty() || source == &t))
            fail(t.line, "an echo needs a track that is not an echo itself: '" + t.echoOf + "'");
        // Only the first channel decides the instrument kind. An FM track may have no instrument,
        // but a PSG tone track needs one that is defined.
        const bool fm = isFmChannel(t.channels[0]);
        if (fm && !t.instrument.empty() && score.patches.count(t.instrument) == 0)
            fail(t.line, "unknown FM patch '" + t.instrument + "'");
        if (isPsgToneChannel(t.channels[0]) && score.psgInstruments.count(t.instrument) == 0)
            fail(t.line, "unknown PSG instrument '" + t.instrument + "'");
    }
    for (const auto& s : score.sections)
    {
        // The first part sets the length and every later part must match its total ticks. A
        // section with no parts passes.
        int sectionTicks = -1;
        for (const auto& [track, names] : s.parts)
        {
            int ticks = 0;
            for (const auto& n : names)
            {
                const auto it = score.patterns.find(n);
                if (it == score.patterns.end())
                    fail(s.line, "unknown pattern '" + n + "'");
                ticks += it->second.ticks;
            }
            if (sectionTicks >= 0 && ticks != sectionTicks)
                fail(s.line, "track '" + track + "' of section '" + s.name + "' has a different length");
            sectionTicks = ticks;
        }
    }
    // lfo "off" is stored as -1, so only the upper bound 7 needs checking here. This error reports
    // the last line read.
    if (score.sections.empty() || score.tempoBpm < 30 || score.tempoBpm > 300 || score.dacWait < 1 ||
        score.dacWait > 15 || score.lfo > 7)
        fail(lineNo, "a score needs sections, a tempo of 30-300, a dac-wait of 1-15 and an lfo of off or 0-7");
    return score;
}
} // namespace demotune
