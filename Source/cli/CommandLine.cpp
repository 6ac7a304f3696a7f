/*
 * Turns kelvane-render's arguments into RenderSettings. Each "--key=value" or flag is looked up,
 * ignoring case, in the RULES table and then in the tuning options table, and the matching handler
 * checks the value strictly and writes it into the settings. Plain arguments become input files in
 * the order given. A handler returns an empty string or a reason; parse prefixes the reason with
 * the argument and stops there. Once every argument is read, parse refuses options that conflict.
 * The same settings later become the manifest's settings object and the help text, whose tuning
 * lines are built from the tuning table.
 */
#include "cli/CommandLine.h"

#include "cli/InputList.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
using Settings = RenderSettings;

/** A whole decimal number, nothing before or after it. */
bool parseNumber(const juce::String& text, double& value)
{
    // Whitespace around the number is refused rather than ignored: " 5" trims to "5", which
    // differs from the text, so it fails.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || trimmed != text)
        return false;
    const char* start = text.toRawUTF8();
    char* end = nullptr;
    // strtod stops at the first byte it cannot use, and the check below demands that it reached
    // the end of the string: "5x" fails, while "1e3" gives 1000.
    value = std::strtod(start, &end);
    // An empty parse (end equal to start) fails, and so does an infinite result; NaN also fails
    // isfinite.
    return end != start && *end == 0 && std::isfinite(value);
}

juce::String checkRange(const juce::String& text, double minimum, double maximum, double& value)
{
    // Both bounds are inclusive. On a range failure `value` already holds the parsed number, so
    // callers must go by the returned reason and not by `value`.
    if (!parseNumber(text, value))
        return "not a number";
    if (value < minimum || value > maximum)
        return "must be from " + juce::String(minimum) + " to " + juce::String(maximum);
    return {};
}

// The range is checked as a double first, so for --rate "7999.5" reports the range, while
// "48000.5" passes it and then reports "not a whole number". Because the range is checked first,
// the conversion to int stays within the given bounds.
juce::String checkInteger(const juce::String& text, int minimum, int maximum, int& value)
{
    double number = 0.0;
    if (auto error = checkRange(text, minimum, maximum, number); error.isNotEmpty())
        return error;
    if (number != std::floor(number))
        return "not a whole number";
    value = int(number);
    return {};
}

juce::String checkChoice(const juce::String& text, const juce::StringArray& choices, int& value)
{
    // indexOf compares case-sensitively, so "WAV" is refused. The index is the position in
    // `choices`: for --format that is 0 wav, 1 aiff, 2 flac, and -1 on failure.
    value = choices.indexOf(text);
    return value < 0 ? "must be one of " + choices.joinIntoString(", ") : juce::String();
}

juce::String setMode(Settings& s, Settings::Mode mode)
{
    // Only the default render mode may be replaced. Naming the same mode twice is accepted, while
    // --info followed by --raw fails. --stage-tracks also goes through here.
    if (s.mode != Settings::Mode::render && s.mode != mode)
        return "--info, --raw, --patches-at and --patch-bank exclude each other";
    s.mode = mode;
    return {};
}

/** Appends the paths of an --inputs-from list ("-": standard input), relative ones taken from `workingFolder`. */
juce::String readInputList(const juce::String& name, const juce::File& workingFolder, juce::Array<juce::File>& files)
{
    juce::MemoryBlock bytes;
    if (name == "-")
    {
        // Standard input is read in 64 KiB chunks until end of file.
        char buffer[65536];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        {
            bytes.append(buffer, got);
            // Reading stops as soon as the block passes the limit, so at most one chunk beyond it
            // is held. The oversized block is still handed to the parser.
            if (bytes.getSize() > InputList::maxBytes)
                break; // the parser names the limit
        }
    }
    else
    {
        const auto list = workingFolder.getChildFile(name);
        if (!list.existsAsFile())
            return "no such file";
        // The size is checked before the file is loaded. The message gives the limit in whole MiB,
        // which is maxBytes shifted right by 20.
        if (size_t(list.getSize()) > InputList::maxBytes)
            return "the list is over " + juce::String(int(InputList::maxBytes >> 20)) + " MiB";
        if (!list.loadFileAsData(bytes))
            return "cannot read the list";
    }
    std::vector<std::string> paths;
    if (const auto error = InputList::parse(bytes.getData(), bytes.getSize(), paths); !error.empty())
        return juce::String(error);
    // Each listed path is decoded as UTF-8 and appended after the files already collected, so the
    // list takes the option's place among the command-line files.
    for (const auto& path : paths)
        files.add(workingFolder.getChildFile(juce::String::fromUTF8(path.data(), int(path.size()))));
    return {};
}

// One entry of the option table: the key as typed (matched ignoring case), whether it must carry
// "=value", and the handler that checks the value and stores it, returning an empty string or the
// reason.
struct OptionRule
{
    const char* key;
    bool takesValue;
    juce::String (*apply)(Settings&, const juce::String& value, const juce::File& workingFolder);
};

// clang-format off
const OptionRule RULES[] = {
    { "--out", true, [](Settings& s, const juce::String& v, const juce::File& wd) {
          // "--out=" with nothing after the sign counts as having a value, but an empty one, so it
          // is refused here.
          if (v.isEmpty())
              return juce::String("needs a folder");
          s.outFolder = wd.getChildFile(v);
          return juce::String(); } },
    { "--format", true, [](Settings& s, const juce::String& v, const juce::File&) {
          return checkChoice(v, {"wav", "aiff", "flac"}, s.format); } },
    { "--rate", true, [](Settings& s, const juce::String& v, const juce::File&) {
          return checkInteger(v, 8000, 192000, s.sampleRate); } },
    { "--bits", true, [](Settings& s, const juce::String& v, const juce::File&) {
          // On a refused value the index is -1 and 16 is stored, but the reason is returned, so
          // parse ends with that error.
          int index = 0;
          auto error = checkChoice(v, {"16", "24"}, index);
          s.bitDepth = index == 1 ? 24 : 16;
          return error; } },
    { "--multitrack", false, [](Settings& s, const juce::String&, const juce::File&) {
          s.multiTrack = true;
          return juce::String(); } },
    { "--loops", true, [](Settings& s, const juce::String& v, const juce::File&) {
          // On failure `loops` is still 0, and that is stored before the reason is returned. On
          // success it is from 1 to 1000, so the conversion to uint32_t keeps the value.
          int loops = 0;
          auto error = checkInteger(v, 1, 1000, loops);
          s.loops = uint32_t(loops);
          return error; } },
    { "--fade", true, [](Settings& s, const juce::String& v, const juce::File&) {
          return checkRange(v, 0.0, 600.0, s.fadeSeconds); } },
    { "--info", false, [](Settings& s, const juce::String&, const juce::File&) {
          return setMode(s, Settings::Mode::info); } },
    { "--raw", false, [](Settings& s, const juce::String&, const juce::File&) {
          return setMode(s, Settings::Mode::raw); } },
    { "--patches-at", true, [](Settings& s, const juce::String& v, const juce::File&) {
          // The time is checked before the mode is set, so a bad value reports its range even when
          // another mode was already chosen.
          if (auto error = checkRange(v, 0.0, 86400.0, s.patchesAtSeconds); error.isNotEmpty())
              return error;
          return setMode(s, Settings::Mode::patches); } },
    { "--as-recorded", false, [](Settings& s, const juce::String&, const juce::File&) {
          s.tuning.asRecorded = true;
          return juce::String(); } },
    { "--patch-bank", false, [](Settings& s, const juce::String&, const juce::File&) {
          return setMode(s, Settings::Mode::patchBank); } },
    { "--jobs", true, [](Settings& s, const juce::String& v, const juce::File&) {
          return checkInteger(v, 1, 256, s.jobs); } },
    { "--quiet", false, [](Settings& s, const juce::String&, const juce::File&) {
          s.quiet = true;
          return juce::String(); } },
    { "--tags", true, [](Settings& s, const juce::String& v, const juce::File&) {
          int index = 0;
          auto error = checkChoice(v, {"english", "original"}, index);
          s.tagLanguage = index == 1 ? TrackTags::Language::original : TrackTags::Language::english;
          return error; } },
    { "--album", false, [](Settings& s, const juce::String&, const juce::File&) {
          s.album = true;
          return juce::String(); } },
    { "--manifest", true, [](Settings& s, const juce::String& v, const juce::File& wd) {
          if (v.isEmpty())
              return juce::String("needs a file");
          s.manifest = wd.getChildFile(v);
          return juce::String(); } },
    { "--skip-existing", false, [](Settings& s, const juce::String&, const juce::File&) {
          s.skipExisting = true;
          return juce::String(); } },
    { "--merge-manifest", true, [](Settings& s, const juce::String& v, const juce::File& wd) {
          if (v.isEmpty())
              return juce::String("needs a file");
          s.mergeManifest = wd.getChildFile(v);
          return juce::String(); } },
    { "--stage-tracks", true, [](Settings& s, const juce::String& v, const juce::File& wd) {
          if (v.isEmpty())
              return juce::String("needs a folder");
          s.stageFolder = wd.getChildFile(v);
          return setMode(s, Settings::Mode::stageTracks); } },
    { "--inputs-from", true, [](Settings& s, const juce::String& v, const juce::File& wd) {
          if (v.isEmpty())
              return juce::String("needs a file (or - for standard input)");
          return readInputList(v, wd, s.files); } },
    { "--track", true, [](Settings& s, const juce::String& v, const juce::File&) {
          // Both halves are split at the first slash: "3/12" gives number "3" and total "12". A
          // value with no slash is refused just below.
          const auto number = v.upToFirstOccurrenceOf("/", false, false);
          const auto total = v.fromFirstOccurrenceOf("/", false, false);
          if (!v.containsChar('/'))
              return juce::String("must be N/TOTAL");
          // The total is checked first because it is the upper bound of the number. So "13/12"
          // fails on the number's range, and "3/0" fails with the total's range reason, prefixed
          // by "TOTAL".
          if (auto error = checkInteger(total, 1, 1000000, s.trackTotal); error.isNotEmpty())
              return "TOTAL " + error;
          return checkInteger(number, 1, s.trackTotal, s.trackNumber); } },
};
// clang-format on

const char* const HELP_TEXT_START = R"(Usage: kelvane-render [OPTIONS] FILE...
Renders VGM/VGZ logs of the Mega Drive's YM2612 and SN76489 to audio files, exactly as the
Kelvane player's export does.

A FILE may be a pack (a folder, an .m3u/.m3u8 playlist or a .zip): each of its tunes renders in
pack order (its playlist's, else natural order of the names) into a folder named after the pack,
as "NN - <tune>.<ext>" with NN the track number; --info prints one object per track.

Output:
  --out=DIR              destination folder (default: each input file's own folder)
  --format=wav|aiff|flac file format (default wav)
  --rate=HZ              sample rate, 8000 to 192000 (default 48000)
  --bits=16|24           bits per sample (default 16)
  --multitrack           ten files, one per channel: "<tune> - YM1" ... "<tune> - SN4"
  --loops=N              passes through the loop of a looping tune (default 2)
  --fade=SECONDS         fade-out after the last loop (default 1.0)

Other work instead of the export:
  --info                 print one JSON object per file (tags, lengths), render nothing;
                         with --manifest=FILE also the files and loudness on record
  --patches-at=SECONDS   write the six FM voices at that log time as "<tune> - YM<n>.dmp"
                         and "<tune> - YM<n>.repatch"
  --patch-bank           every distinct FM voice the tune (or all tracks of a pack) plays,
                         each once, in the folder "<tune or pack> - bank": "<game> - NNN.dmp"
                         and ".repatch" in order of first use, and bank.json (tracks and
                         channels, first use, key-ons); at most 4096 voices
  --raw                  the chips' own output before levels, filters and resampling:
                         "<tune> - raw.wav", 32-bit float, 4 channels (YM2612 L, R,
                         SN76489 L, R) at the internal rate (YM2612 clock / 144)

)";

// After the tuning options, which are listed from their table.
const char* const HELP_TEXT_END = R"(
Tags and loudness (every exported file is tagged and measured):
  --tags=english|original  which language of the log's tags comes first (default english;
                         the other fills fields that are empty)
  --album                the files form one album: track numbers in the order given, and
                         ReplayGain album gain and peak written once every track is done

Batches:
  --manifest=FILE        append one JSON line per written file (input and output SHA-256,
                         track, format, loudness, settings, version), flushed as it completes
  --skip-existing        with --manifest: skip inputs whose files the manifest lists as
                         complete with the same input and settings, and whose bytes still match
  --merge-manifest=FILE  with --manifest: first take in the lines of FILE (manifests written on
                         other machines) whose files are now in place under --out with the bytes
                         recorded, as lines about those files here
  --inputs-from=FILE     the inputs listed in FILE ("-": standard input), in its order at the
                         option's place among the files named here: NUL-separated when it
                         holds a NUL byte (find -print0), else one path a line; for collections
                         too large for one command line
  --stage-tracks=DIR     render nothing: put each tune (each log, each track of each pack) in a
                         folder of its own below DIR as a log named like its outputs, and print
                         per tune its path, its output folder below --out ("." or the pack's)
                         and its track option ("--track=N/TOTAL" or nothing), each ended by a
                         NUL: what render-across-hosts.sh sends to other machines
  --track=N/TOTAL        the one input is track N of TOTAL of an album rendered in parts (its
                         album gain comes from a later --album run over all of them)

Running:
  --jobs=N               files rendered at once (default: the number of cores); a run of one
                         tune renders it on two threads, a batch each tune on one
  --quiet                no progress and no per-file lines
  --help, --version

Exit status: 0 when every file succeeded, 1 when any failed (the others still render),
2 for a usage error, 130 when interrupted (no partial file is left).
)";
} // namespace

// Reads the arguments left to right. The first refused option ends parsing with its error, and the
// checks on combinations run only after all arguments are read.
CommandLine::Result CommandLine::parse(const juce::StringArray& arguments, const juce::File& workingFolder,
                                       int defaultJobs)
{
    Result result;
    auto& s = result.settings;
    // A default of zero or below from the caller still gives one job.
    s.jobs = juce::jmax(1, defaultJobs);
    bool optionsEnded = false;

    for (const auto& argument : arguments)
    {
        // After "--" every argument is a file. So is a lone "-", and so is any argument that does
        // not start with a dash. Each is resolved against the working folder in the order met.
        if (optionsEnded || !argument.startsWith("-") || argument == "-")
        {
            s.files.add(workingFolder.getChildFile(argument));
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        // --help and --version return at once, so later arguments and the combination checks are
        // never looked at, even when they are invalid.
        if (argument == "--help" || argument == "-h")
        {
            s.mode = RenderSettings::Mode::help;
            return result;
        }
        if (argument == "--version")
        {
            s.mode = RenderSettings::Mode::version;
            return result;
        }

        // Only the first "=" splits: "--out=a=b" has key "--out" and value "a=b", while "--out="
        // has a value that is empty.
        const bool hasValue = argument.containsChar('=');
        const auto key = argument.upToFirstOccurrenceOf("=", false, false);
        const auto value = argument.fromFirstOccurrenceOf("=", false, false);
        // Records "<argument>: <reason>" and returns the result so far, so the settings may
        // already hold values from earlier arguments.
        const auto fail = [&](const juce::String& reason)
        {
            result.error = argument + ": " + reason;
            return result;
        };

        bool known = false;
        // Each rule whose key matches is applied, and a repeated option is applied again. So the
        // last --out wins, while each --inputs-from appends its list.
        for (const auto& rule : RULES)
        {
            if (!key.equalsIgnoreCase(rule.key))
                continue;
            known = true;
            // A flag given "=..." or a valued option given without "=" is refused before its
            // handler runs.
            if (rule.takesValue != hasValue)
                return fail(rule.takesValue ? "needs a value (" + key + "=...)" : "takes no value");
            if (auto reason = rule.apply(s, value, workingFolder); reason.isNotEmpty())
                return fail(reason);
        }
        // Tuning options always take a value. It is range-checked with the bounds of the option's
        // table entry and stored through that entry's pointer to a TuningOptions member.
        for (const auto& option : TuningOptions::OPTIONS)
        {
            if (!key.equalsIgnoreCase(option.key))
                continue;
            known = true;
            if (!hasValue)
                return fail("needs a value (" + key + "=...)");
            if (auto reason = checkRange(value, option.minimum, option.maximum, s.tuning.*option.field);
                reason.isNotEmpty())
                return fail(reason);
        }
        // An argument that matched neither table is a usage error.
        if (!known)
            return fail("unknown option");
    }

    // Only the first conflict found is reported, in this order; for example, --skip-existing
    // without --manifest is named before its mode is checked. The missing-input check comes last,
    // so a conflicting command line reports the conflict even when it names no file.
    if (s.mode == RenderSettings::Mode::raw && s.multiTrack)
        result.error = "--raw: cannot be combined with --multitrack";
    else if (s.skipExisting && s.manifest == juce::File())
        result.error = "--skip-existing: needs --manifest=FILE";
    else if (s.mergeManifest != juce::File() && (s.manifest == juce::File() || s.mode != RenderSettings::Mode::render))
        result.error = "--merge-manifest: needs --manifest=FILE and an audio export";
    else if (s.trackNumber > 0 && (s.album || s.files.size() != 1 || s.mode != RenderSettings::Mode::render))
        result.error = "--track: only for one input of an audio export, without --album";
    else if ((s.album && s.mode != RenderSettings::Mode::render && s.mode != RenderSettings::Mode::stageTracks) ||
             (s.skipExisting && s.mode != RenderSettings::Mode::render))
        result.error = "--album and --skip-existing: only for audio exports";
    else if (s.manifest != juce::File() && s.mode != RenderSettings::Mode::render &&
             s.mode != RenderSettings::Mode::info)
        result.error = "--manifest: only for audio exports and --info";
    else if (s.files.isEmpty())
        result.error = "no input file";
    return result;
}

// Builds the object the manifest records as what an output depends on: the format fields plus
// every tuning value. Mode, out folder, jobs, quiet and the manifest options are left out, so runs
// that differ only in those produce equal objects.
juce::var RenderSettings::outputSettings() const
{
    auto tuningObject = std::make_unique<juce::DynamicObject>();
    for (const auto& option : TuningOptions::OPTIONS)
        tuningObject->setProperty(juce::String(option.key).substring(2), tuning.*option.field);

    auto object = std::make_unique<juce::DynamicObject>();
    // format holds an index into --format's choice list, so this maps it back to the same name.
    object->setProperty("format", juce::StringArray{"wav", "aiff", "flac"}[format]);
    object->setProperty("rate", sampleRate);
    object->setProperty("bits", bitDepth);
    object->setProperty("multitrack", multiTrack);
    object->setProperty("loops", int(loops));
    object->setProperty("fade", fadeSeconds);
    object->setProperty("tags", tagLanguage == TrackTags::Language::original ? "original" : "english");
    // Each DynamicObject passes to a var only after all its properties are set; until then its
    // unique_ptr frees it if anything throws.
    object->setProperty("tuning", juce::var(tuningObject.release()));
    return juce::var(object.release());
}

// Assembles the help in three parts: the fixed start, a tuning section built from the tuning table
// with each option's default, and the fixed end.
juce::String CommandLine::getHelpText()
{
    juce::String text = HELP_TEXT_START;
    text << "Tuning (the player's options, same defaults as the player right after start-up):\n"
         << "  --as-recorded          each log's own clocks (from its header, where plausible), the log\n"
         << "                         rate 44100, its volume modifier and its loop modifier and base\n";
    juce::String line;
    for (const auto& option : TuningOptions::OPTIONS)
    {
        // The shortest text that reads back as the default (7678402, 0.0001, 3835.2).
        const auto value = juce::String(option.defaultValue(), 6).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
        const auto entry = "  " + juce::String(option.key) + "=" + value;
        // Before an entry is added, the line so far is flushed if the two together would pass 94
        // characters. So a printed line holds at most 94 characters, unless a single entry is
        // longer than that.
        if (line.length() + entry.length() > 94)
        {
            text << line << "\n";
            line = {};
        }
        line << entry;
    }
    // The last, partly filled line is written after the loop, followed by the closing text.
    return text << line << "\n" << HELP_TEXT_END;
}

juce::String CommandLine::getVersionText()
{
    // The version text comes from the KELVANE_VERSION macro.
    return "kelvane-render " + juce::String(KELVANE_VERSION);
}
