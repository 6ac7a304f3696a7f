// The patch bank: distinct FM voices of a tune at their key-ons, written once each, and its index.

#include "patch/PatchBank.h"
#include "patch/PatchBankJob.h"

#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "patch/DmpFormat.h"
#include "patch/PatchExporter.h"
#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <array>

using testing_support::TempFolder;
using testing_support::VgmWriter;

namespace
{
struct Op
{
    // writeVoice packs these fields into registers 0x30 to 0x90 of each operator.
    int mul = 1, dt = 0, tl = 0, ks = 0, ar = 31, am = 0, d1r = 5, d2r = 2, sl = 3, rr = 7, ssg = 0;
};

struct Voice
{
    // These go to register 0xB0 as feedback in bits 3-5 and algorithm in bits 0-2.
    int algorithm = 4, feedback = 5;
    int fms = 0, ams = 0;    // LFO sensitivities, register 0xB4 with both speakers on
    std::array<Op, 4> ops{}; // operators 1-4 (diagram order)
};

/** Register slots +0, +4, +8, +C of a channel are operators 1, 3, 2, 4. */
constexpr int OPERATOR_SLOT[4] = {0, 8, 4, 12};

void writeVoice(VgmWriter& w, int channel, const Voice& v)
{
    // Channels 0-2 use port 0 and channels 3-5 use port 1, and the in-port channel is added to
    // every address. For example, channel 4 is port 1, ch 1, so operator 2's TL goes to 0x40 + 4 +
    // 1 = 0x45.
    const int port = channel / 3, ch = channel % 3;
    w.ym(port, uint8_t(0xB0 + ch), uint8_t(v.feedback << 3 | v.algorithm));
    // 0xC0 turns both speakers on; AMS sits in bits 4-5 and FMS in bits 0-2.
    w.ym(port, uint8_t(0xB4 + ch), uint8_t(0xC0 | v.ams << 4 | v.fms));
    for (int n = 0; n < 4; ++n)
    {
        const auto& op = v.ops[size_t(n)];
        const uint8_t at = uint8_t(OPERATOR_SLOT[n] + ch);
        w.ym(port, uint8_t(0x30 + at), uint8_t(op.dt << 4 | op.mul));
        w.ym(port, uint8_t(0x40 + at), uint8_t(op.tl));
        w.ym(port, uint8_t(0x50 + at), uint8_t(op.ks << 6 | op.ar));
        w.ym(port, uint8_t(0x60 + at), uint8_t(op.am << 7 | op.d1r));
        w.ym(port, uint8_t(0x70 + at), uint8_t(op.d2r));
        w.ym(port, uint8_t(0x80 + at), uint8_t(op.sl << 4 | op.rr));
        w.ym(port, uint8_t(0x90 + at), uint8_t(op.ssg));
    }
}

uint8_t keyCode(int channel)
{
    // The key register 0x28 skips code 3 between the ports: channels 0-2 map to codes 0-2, and
    // channels 3-5 map to codes 4-6.
    return uint8_t(channel < 3 ? channel : channel + 1);
}

/** A note: key on, `samples` of waiting, key off, a short rest. */
void note(VgmWriter& w, int channel, uint32_t samples = 4410)
{
    // 0xF0 sets all four operator key bits. Writing the channel code alone keys every operator
    // off.
    w.ym(0, 0x28, uint8_t(0xF0 | keyCode(channel))).wait(samples).ym(0, 0x28, keyCode(channel)).wait(441);
}

juce::File writeTune(const TempFolder& temp, const char* name, const std::function<void(VgmWriter&)>& body)
{
    VgmWriter w;
    body(w);
    return w.end().writeTo(temp.file(name));
}

PatchBank bankOf(const juce::File& tune)
{
    auto loaded = VgmFile::load(tune);
    EXPECT_TRUE(loaded.ok());
    VgmPlayer player(std::move(loaded.file));
    PatchBank bank;
    // Each bank reads one tune to its end; done means the voice limit was not hit.
    EXPECT_EQ(bank.addTune(player, tune.getFileName()), PatchBank::Outcome::done);
    return bank;
}

std::vector<uint8_t> channelsOf(const PatchBank::TrackUse& use)
{
    // This turns the channel bit mask into 1-based channel numbers. For example, bits 3 and 5 give
    // {4, 6}.
    std::vector<uint8_t> channels;
    for (int c = 0; c < 6; ++c)
        if (((use.channels >> c) & 1) != 0)
            channels.push_back(uint8_t(c + 1));
    return channels;
}
} // namespace

TEST(PatchBank, CollectsEachTimbreOnceInOrderOfFirstUse)
{
    TempFolder temp;
    const Voice base;
    Voice louder = base; // algorithm 4: operators 2 and 4 are carriers
    louder.ops[1].tl = 40;
    louder.ops[3].tl = 20;
    Voice slowerModulator = base;
    slowerModulator.ops[0].ar = 12;

    struct Case
    {
        const char* what;
        std::function<void(VgmWriter&)> body;
        size_t voices;
        std::vector<uint64_t> keyOns;
    };
    const Case cases[] = {
        {"one voice on three channels",
         [&](VgmWriter& w)
         {
             // The same registers on three channels make one voice with three key-ons.
             for (int channel : {0, 2, 4})
                 writeVoice(w, channel, base);
             for (int channel : {0, 2, 4})
                 note(w, channel);
         },
         1,
         {3}},
        {"only the carriers' levels change",
         [&](VgmWriter& w)
         {
             writeVoice(w, 0, base);
             note(w, 0);
             // louder differs from base only in the carriers' TL, so it stays the same voice.
             writeVoice(w, 0, louder);
             note(w, 0);
         },
         1,
         {2}},
        {"a modulator's attack rate changes",
         [&](VgmWriter& w)
         {
             // The sequence is base, slower, base. The return to base joins the first voice, which
             // gives key-ons {2, 1}.
             writeVoice(w, 1, base);
             note(w, 1);
             writeVoice(w, 1, slowerModulator);
             note(w, 1);
             writeVoice(w, 1, base);
             note(w, 1);
         },
         2,
         {2, 1}},
        {"the LFO sensitivities change (the patch files carry them)",
         [&](VgmWriter& w)
         {
             // FMS and AMS each make a voice of their own, because the patch files carry them.
             Voice vibrato = base;
             vibrato.fms = 3;
             Voice tremolo = base;
             tremolo.ams = 1;
             for (const auto& voice : {base, vibrato, tremolo})
             {
                 writeVoice(w, 2, voice);
                 note(w, 2);
             }
         },
         3,
         {1, 1, 1}},
        {"only the speakers change",
         [&](VgmWriter& w)
         {
             writeVoice(w, 2, base);
             note(w, 2);
             // Only the speaker bits differ from base's 0xC0, and the speakers do not split a
             // voice.
             w.ym(0, 0xB6, 0x40); // right speaker only
             note(w, 2);
         },
         1,
         {2}},
        {"a key-on of a held key is no new note",
         [&](VgmWriter& w)
         {
             writeVoice(w, 0, base);
             // The second 0xF0 repeats a key that is already held, and 0x30 turns two operators
             // off. Only one key-on is counted.
             w.ym(0, 0x28, 0xF0).wait(100).ym(0, 0x28, 0xF0).wait(100).ym(0, 0x28, 0x30).wait(100);
         },
         1,
         {1}},
        {"no FM writes", [&](VgmWriter& w) { w.psg(0x90).wait(44100); }, 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto bank = bankOf(writeTune(temp, "t.vgm", c.body));
        ASSERT_EQ(bank.getVoices().size(), c.voices);
        for (size_t i = 0; i < c.voices; ++i)
            EXPECT_EQ(bank.getVoices()[i].keyOns, c.keyOns[i]) << i;
    }

    // The first voice keeps its first key-on's registers, carrier levels included.
    const auto bank = bankOf(writeTune(temp, "order.vgm",
                                       [&](VgmWriter& w)
                                       {
                                           writeVoice(w, 3, louder);
                                           w.wait(44100);
                                           note(w, 3);
                                           writeVoice(w, 5, base);
                                           note(w, 5);
                                           writeVoice(w, 0, slowerModulator);
                                           note(w, 0);
                                       }));
    // louder on channel 3 after one second of silence, then base on channel 5, merge into one
    // voice. That voice keeps louder's registers (TL 20 on operator 4) and its first use at 1.0 s,
    // and its channel mask holds 3 and 5.
    ASSERT_EQ(bank.getVoices().size(), 2u);
    const auto& first = bank.getVoices()[0];
    EXPECT_EQ(first.patch.operators[3].totalLevel, 20);
    EXPECT_EQ(first.firstChannel, 3);
    EXPECT_NEAR(first.firstSeconds, 1.0, 1e-9);
    ASSERT_EQ(first.uses.size(), 1u);
    EXPECT_EQ(channelsOf(first.uses[0]), (std::vector<uint8_t>{4, 6}));
    EXPECT_EQ(bank.getVoices()[1].patch.operators[0].attackRate, 12);
    EXPECT_EQ(bank.getVoices()[1].firstChannel, 0);
}

TEST(PatchBank, WritesNamedFilesAndAnIndexTheSameWayEveryTime)
{
    TempFolder temp;
    Voice other;
    other.ops[2].mul = 9;
    const auto tune = writeTune(temp, "Stage 1.vgm",
                                [&](VgmWriter& w)
                                {
                                    // Voice{} on channel 0 plays twice, and other on channel 1
                                    // plays once, after 22050 + 441 samples.
                                    writeVoice(w, 0, Voice{});
                                    writeVoice(w, 1, other);
                                    note(w, 0, 22050);
                                    note(w, 1);
                                    note(w, 0);
                                });
    const auto folderA = temp.file("a"), folderB = temp.file("b");
    // writeTo returns "" on success. Two separate banks of the same tune must write byte-identical
    // files.
    ASSERT_EQ(bankOf(tune).writeTo(folderA, "Sonic #2"), "");
    ASSERT_EQ(bankOf(tune).writeTo(folderB, "Sonic #2"), "");

    juce::StringArray names;
    for (const auto& file : folderA.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        names.add(file.getFileName());
    // The sort is case-sensitive, so "bank.json" comes after the capitalised "Sonic" files.
    names.sort(false);
    EXPECT_EQ(names, juce::StringArray({"Sonic #2 - 001.dmp", "Sonic #2 - 001.repatch", "Sonic #2 - 002.dmp",
                                        "Sonic #2 - 002.repatch", "bank.json"}));
    for (const auto& name : names)
    {
        juce::MemoryBlock a, b;
        folderA.getChildFile(name).loadFileAsData(a);
        folderB.getChildFile(name).loadFileAsData(b);
        EXPECT_EQ(a, b) << name << ": two runs, the same bytes";
    }

    // A link planted where the bank's folder goes is not written through.
    const auto elsewhere = temp.file("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory().wasOk());
    // "linked" is a symbolic link to "elsewhere". Writing the bank through it is refused, and the
    // target stays empty.
    ASSERT_TRUE(elsewhere.createSymbolicLink(temp.file("linked"), false));
    EXPECT_TRUE(bankOf(tune).writeTo(temp.file("linked"), "x").contains("not a folder of this user"));
    EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    const auto index = juce::JSON::parse(folderA.getChildFile("bank.json"));
    EXPECT_EQ(index["name"].toString(), "Sonic #2");
    EXPECT_EQ(index["tracks"][0].toString(), "Stage 1.vgm");
    EXPECT_TRUE(bool(index["complete"]));
    const auto voices = index["voices"];
    ASSERT_EQ(voices.size(), 2);
    EXPECT_EQ(voices[0]["name"].toString(), "Sonic #2 - 001");
    EXPECT_EQ(int(voices[0]["keyOns"]), 2);
    // The index gives channels 1-based, so channel 0 appears as 1, and it gives seconds from the
    // start of the tune.
    EXPECT_EQ(int(voices[0]["firstUse"]["channel"]), 1);
    EXPECT_EQ(double(voices[0]["firstUse"]["seconds"]), 0.0);
    EXPECT_EQ(voices[0]["uses"][0]["track"].toString(), "Stage 1.vgm");
    EXPECT_EQ(int(voices[1]["keyOns"]), 1);
    EXPECT_EQ(int(voices[1]["firstUse"]["channel"]), 2);
    // The second voice's first key-on comes after the first note and its rest: (22050 + 441) /
    // 44100, about 0.51 s.
    EXPECT_NEAR(double(voices[1]["firstUse"]["seconds"]), (22050 + 441) / 44100.0, 0.001);
    EXPECT_EQ(int(voices[1]["uses"][0]["channels"][0]), 2);
}

TEST(PatchBank, ABankVoiceIsThePauseDragFileOfTheSameVoice)
{
    TempFolder temp;
    // Two voices that differ only in their LFO sensitivities: two voices, each its own file.
    Voice voice;
    voice.algorithm = 2;
    voice.fms = 5;
    voice.ams = 2;
    // The values follow Op's field order: mul, dt, tl, ks, ar, am, d1r, d2r, sl, rr, ssg.
    voice.ops[0] = {15, 7, 127, 3, 17, 1, 31, 0, 15, 1, 0x0D};
    voice.ops[2] = {0, 3, 45, 1, 31, 0, 9, 9, 9, 9, 0x08};
    Voice calmer = voice;
    calmer.fms = 1;
    calmer.ams = 0;
    const auto tune = writeTune(temp, "drag.vgm",
                                [&](VgmWriter& w)
                                {
                                    writeVoice(w, 4, voice);
                                    // voice is held for 44100 samples (1 s) and then keyed off, so
                                    // calmer starts sounding at 1.0 s.
                                    w.ym(0, 0x28, 0xF0 | keyCode(4)).wait(44100).ym(0, 0x28, keyCode(4));
                                    writeVoice(w, 4, calmer);
                                    w.ym(0, 0x28, 0xF0 | keyCode(4)).wait(44100);
                                });
    const auto bank = bankOf(tune);
    ASSERT_EQ(bank.getVoices().size(), 2u);
    ASSERT_EQ(bank.writeTo(temp.file("bank"), "drag"), "");

    // The pause screen: playback stopped while each voice sounds, the scope of FM 5 dragged out.
    auto& engine = PlaybackEngine::getInstance();
    ASSERT_EQ(engine.loadFile(tune), VgmFile::LoadStatus::loaded);
    auto& exporter = *PatchExporter::getInstance();
    exporter.ymChip = &engine.getYmChip();
    AppController::getInstance(); // the player's: it owns the private folder the drag files go to
    // At 0.5 s the first voice sounds, and at 1.5 s the second. Each dragged .dmp must equal the
    // bank's file byte for byte.
    for (const auto& [pausedAt, bankFile] : {std::pair{0.5, "drag - 001.dmp"}, std::pair{1.5, "drag - 002.dmp"}})
    {
        SCOPED_TRACE(bankFile);
        while (engine.getPosition() < pausedAt)
            engine.step();
        // Element 4 of the list is channel 4, which is FM 5, the channel both voices play on.
        const auto dragBase = exporter.writePatches()[4];
        ASSERT_NE(dragBase, "");
        juce::MemoryBlock dragged, banked;
        ASSERT_TRUE(juce::File(dragBase + ".dmp").loadFileAsData(dragged));
        ASSERT_TRUE(temp.file("bank").getChildFile(bankFile).loadFileAsData(banked));
        EXPECT_EQ(banked, dragged);
    }
    // The drag files and the singletons are cleaned up so that later tests start without them.
    AppController::getInstance()->deleteTemporaryFiles();
    AppController::deleteInstance();
    PatchExporter::deleteInstance();
}

TEST(PatchBank, StopsAtItsLimit)
{
    TempFolder temp;
    const auto tune = writeTune(temp, "many.vgm",
                                [&](VgmWriter& w)
                                {
                                    writeVoice(w, 0, Voice{});
                                    // Modulator 1's TL, MUL and DT: 128 × 16 × 3 > 4096 distinct voices.
                                    for (int i = 0; i <= int(PatchBank::maxVoices); ++i)
                                    {
                                        // i's low 7 bits go to TL, bits 7-10 to MUL, and the bits
                                        // from 11 up to DT. For example, i = 4096 gives TL 0, MUL
                                        // 0 and DT 2.
                                        w.ym(0, 0x40, uint8_t(i & 127));
                                        w.ym(0, 0x30, uint8_t((i >> 11) << 4 | ((i >> 7) & 15)));
                                        // Each value gets a 10-sample key-on on channel 0,
                                        // followed by a key-off.
                                        w.ym(0, 0x28, 0xF0).wait(10).ym(0, 0x28, 0x00);
                                    }
                                });
    auto loaded = VgmFile::load(tune);
    ASSERT_TRUE(loaded.ok());
    VgmPlayer player(std::move(loaded.file));
    PatchBank bank;
    EXPECT_EQ(bank.addTune(player, "many.vgm"), PatchBank::Outcome::limitReached);
    EXPECT_EQ(bank.getVoices().size(), PatchBank::maxVoices);
    EXPECT_TRUE(bank.isLimitReached());
    // Voice names are one-based, so index 4095 is named 4096.
    EXPECT_EQ(bank.voiceName("x", 4095), "x - 4096");

    // The job writes what it has, says why it stopped, and marks the index incomplete.
    const auto result = PatchBankJob::make(PatchBankJob::tuneSource(tune), temp.file("out"));
    EXPECT_EQ(result.outcome, PatchBankJob::Result::Outcome::limitReached);
    EXPECT_TRUE(result.message.contains("limit of 4096")) << result.message;
    // The bank folder is named after the tune, with " - bank" added.
    EXPECT_EQ(result.folder, temp.file("out").getChildFile("many - bank"));
    // The last voice before the limit is still written.
    EXPECT_TRUE(result.folder.getChildFile("many - 4096.dmp").existsAsFile());
    EXPECT_FALSE(bool(juce::JSON::parse(result.folder.getChildFile("bank.json"))["complete"]));
}
