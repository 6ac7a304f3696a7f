/*
 * Collects the distinct FM voices of one or more tunes and writes them out as a bank. addTune
 * replays a twin of a tune's player through a YM2612 register model. At each key-on it passes the
 * channel's patch to keyOn, which finds it by its timbreOf key in indexOfTimbre or appends it to
 * voices. Tracks take their index in the order addTune is called. writeTo then writes two patch
 * files per voice, and bank.json from indexJson, each through writeReplacing.
 */
#include "patch/PatchBank.h"

#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"
#include "engine/VgmPlayer.h"
#include "patch/DmpFormat.h"
#include "patch/RepatchFormat.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** 0x28 bits 0-2 to a channel index, as the chip model decodes them (codes 3 and 7 reach the first). */
constexpr int KEY_CHANNEL[8] = {0, 1, 2, 0, 3, 4, 5, 0};

/**
    Replaces `target` with `bytes`: written to a new hidden file beside it (created exclusively,
    never through a link), then renamed over it, so the final name never holds part of a file.
    No fsync per file: a bank is thousands of small files, and a sync each took 6 ms here.
*/
bool writeReplacing(const juce::File& target, const void* bytes, size_t numBytes)
{
    // Process-wide counter, atomic so two threads writing the same target at once still get
    // different temporary names.
    static std::atomic<uint32_t> serial{0};
    const auto temporary = target.getSiblingFile("." + target.getFileName() + "." + juce::String(::getpid()) + "." +
                                                 juce::String(serial++) + ".part");
    const auto path = temporary.getFullPathName();
    // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW if it is a symbolic
    // link, so an existing file is never written through; either failure returns false.
    const int fd = ::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const auto* next = static_cast<const char*>(bytes);
    size_t left = numBytes;
    // write may store fewer bytes than asked, so the loop goes on from where it stopped; a signal
    // interruption is retried, while any other error or a zero-byte write leaves bytes unwritten
    // and fails below.
    while (left > 0)
    {
        const auto written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        next += written;
        left -= size_t(written);
    }
    const bool closed = ::close(fd) == 0;
    // A short write, a failed close or a failed rename all remove the temporary file, so no
    // ".part" file remains and the target keeps its previous contents.
    if (left > 0 || !closed || ::rename(path.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink(path.toRawUTF8());
        return false;
    }
    return true;
}
} // namespace

PatchBank::Timbre PatchBank::timbreOf(const PatchVoice& voice) noexcept
{
    Timbre timbre{};
    // Masked because it indexes CARRIERS; for algorithm 4 the mask 0xA marks operators 2 and 4 as
    // carriers.
    const int algorithm = voice.algorithm & 7;
    timbre[0] = uint8_t(algorithm);
    timbre[1] = uint8_t(voice.feedback);
    timbre[2] = uint8_t(voice.fms);
    timbre[3] = uint8_t(voice.ams);
    size_t at = 4;
    for (size_t n = 0; n < 4; ++n)
    {
        const auto& op = voice.operators[n];
        const bool carrier = ((CARRIERS[algorithm] >> n) & 1) != 0;
        // Eleven bytes per operator in a fixed order. A carrier's total level is written as 0, so
        // two key-ons that differ only in loudness give equal timbres; the four operators fill
        // bytes 4 to 47.
        for (const int field :
             {op.multiple, op.detune, carrier ? 0 : op.totalLevel, op.keyScale, op.attackRate, int(op.amEnabled),
              op.decayRate, op.sustainRate, op.sustainLevel, op.releaseRate, (op.ssgEnabled ? 8 : 0) + op.ssgMode()})
            timbre[at++] = uint8_t(field);
    }
    return timbre;
}

void PatchBank::keyOn(int channel, const PatchVoice& patch, int track, double seconds)
{
    const auto timbre = timbreOf(patch);
    auto found = indexOfTimbre.find(timbre);
    if (found == indexOfTimbre.end())
    {
        // At the limit the voice is dropped and limitReached is set; addTune checks the flag after
        // each key-on and stops.
        if (voices.size() >= maxVoices)
        {
            limitReached = true;
            return;
        }
        Voice voice;
        voice.patch = patch;
        voice.firstTrack = track;
        voice.firstChannel = channel;
        voice.firstSeconds = seconds;
        voices.push_back(voice);
        found = indexOfTimbre.emplace(timbre, voices.size() - 1).first;
    }
    auto& voice = voices[found->second];
    ++voice.keyOns;
    // Tracks arrive one after another, so comparing with the last use is enough to start one entry
    // per track.
    if (voice.uses.empty() || voice.uses.back().track != track)
        voice.uses.push_back({track, 0});
    voice.uses.back().channels |= uint8_t(1 << channel);
}

PatchBank::Outcome PatchBank::addTune(const VgmPlayer& loaded, const juce::String& trackName,
                                      const std::function<bool()>& shouldStop,
                                      const std::function<void(double)>& progress)
{
    const int track = tracks.size();
    tracks.add(trackName);

    // One internal sample a second: each null event moves a whole second on, and every event still
    // arrives with its own time. Nothing is rendered.
    const auto player = loaded.makeTwin();
    player->internalRate = 1.0;
    player->rateRatio = 1.0;
    player->speed = 1.0;
    YM2612Chip chip;
    std::array<uint8_t, 6> slotsOn{};
    uint64_t events = 0;

    // Stops at the end of the log, or as soon as the player counts its first loop, so a looping
    // tune is read once.
    while (!player->finished && player->loopCount == 0)
    {
        const VgmEvent* event = player->nextEvent();
        if (event == nullptr)
            continue;
        if (event->type != 0x52 && event->type != 0x53)
            continue;
        const uint8_t port = event->type == 0x52 ? 0 : 1;
        // Every register write reaches the model, so the channel's registers are current when a
        // later key-on reads them.
        writeYM2612Register(chip, port, event->address, event->value);
        if (port == 0 && event->address == 0x28)
        {
            // A 0x28 value of 0xF4 keys slots 0xF on code 4, which KEY_CHANNEL maps to channel 3.
            const int channel = KEY_CHANNEL[event->value & 7];
            const uint8_t slots = uint8_t(event->value >> 4);
            // Only slots that were off count: going from 0x3 to 0xF turns on 0xC and takes a
            // voice, while going from 0xF to 0x3 turns nothing on and takes none.
            const bool newlyOn = (slots & ~slotsOn[size_t(channel)]) != 0;
            slotsOn[size_t(channel)] = slots;
            if (newlyOn)
            {
                keyOn(channel, PatchVoice::fromChannel(*chip.getChannel(channel)), track, event->time);
                if (limitReached)
                    return Outcome::limitReached;
            }
        }
        // The cancel request and progress are handled once every 65536 events, so the callbacks
        // stay rare.
        if ((++events & 0xFFFF) == 0)
        {
            if (shouldStop && shouldStop())
                return Outcome::cancelled;
            if (progress && player->totalLength > 0.0)
                progress(juce::jlimit(0.0, 1.0, event->time / player->totalLength));
        }
    }
    if (progress)
        progress(1.0);
    return Outcome::done;
}

void PatchBank::addSkipped(const juce::String& trackName, const juce::String& reason)
{
    skipped.add(trackName + ": " + reason);
}

juce::String PatchBank::voiceName(const juce::String& bankName, size_t index) const
{
    // The width is the digit count of the voice total, at least 3: with 1200 voices, index 0 is
    // named "<bank> - 0001".
    const int digits = juce::jmax(3, juce::String(juce::int64(voices.size())).length());
    return bankName + " - " + juce::String(juce::int64(index + 1)).paddedLeft('0', digits);
}

juce::String PatchBank::indexJson(const juce::String& bankName) const
{
    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty("name", bankName);
    juce::Array<juce::var> trackList;
    for (const auto& track : tracks)
        trackList.add(track);
    root->setProperty("tracks", trackList);
    root->setProperty("complete", !limitReached);
    juce::Array<juce::var> skippedList;
    for (const auto& track : skipped)
        skippedList.add(track);
    root->setProperty("skipped", skippedList);

    juce::Array<juce::var> voiceList;
    for (size_t i = 0; i < voices.size(); ++i)
    {
        const auto& voice = voices[i];
        auto entry = std::make_unique<juce::DynamicObject>();
        const auto name = voiceName(bankName, i);
        entry->setProperty("name", name);
        entry->setProperty("files", juce::Array<juce::var>{name + ".dmp", name + ".repatch"});
        entry->setProperty("algorithm", voice.patch.algorithm);
        entry->setProperty("feedback", voice.patch.feedback);
        auto first = std::make_unique<juce::DynamicObject>();
        first->setProperty("track", tracks[voice.firstTrack]);
        first->setProperty("channel", voice.firstChannel + 1);
        first->setProperty("seconds", std::round(voice.firstSeconds * 1000.0) / 1000.0);
        entry->setProperty("firstUse", juce::var(first.release()));
        entry->setProperty("keyOns", juce::int64(voice.keyOns));
        juce::Array<juce::var> uses;
        for (const auto& use : voice.uses)
        {
            auto u = std::make_unique<juce::DynamicObject>();
            u->setProperty("track", tracks[use.track]);
            juce::Array<juce::var> channels;
            for (int c = 0; c < 6; ++c)
                if (((use.channels >> c) & 1) != 0)
                    channels.add(c + 1);
            u->setProperty("channels", channels);
            uses.add(juce::var(u.release()));
        }
        entry->setProperty("uses", uses);
        voiceList.add(juce::var(entry.release()));
    }
    root->setProperty("voices", voiceList);
    return juce::JSON::toString(juce::var(root.release()), false) + "\n";
}

juce::String PatchBank::writeTo(const juce::File& folder, const juce::String& bankName) const
{
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return "cannot create the folder " + folder.getFullPathName();
    // In a shared folder another user could have put a link or a folder of theirs in its place.
    struct stat status = {};
    // lstat looks at the folder entry itself, not a link's target; the write goes ahead only for a
    // real directory owned by the effective user.
    if (::lstat(folder.getFullPathName().toRawUTF8(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
        return "cannot write into " + folder.getFullPathName() + ": not a folder of this user";
    for (size_t i = 0; i < voices.size(); ++i)
    {
        const auto name = voiceName(bankName, i);
        const auto dmp = DmpFormat::toBytes(voices[i].patch);
        const auto repatch = RepatchFormat::toBytes(voices[i].patch);
        const auto dmpFile = folder.getChildFile(name + ".dmp");
        const auto repatchFile = folder.getChildFile(name + ".repatch");
        if (!writeReplacing(dmpFile, dmp.data(), dmp.size()))
            return "cannot write " + dmpFile.getFullPathName();
        if (!writeReplacing(repatchFile, repatch.getData(), repatch.getSize()))
            return "cannot write " + repatchFile.getFullPathName();
    }
    // bank.json comes last, so it is written only once every voice file has been.
    const auto index = indexJson(bankName).toStdString();
    const auto indexFile = folder.getChildFile("bank.json");
    if (!writeReplacing(indexFile, index.data(), index.size()))
        return "cannot write " + indexFile.getFullPathName();
    return {};
}
