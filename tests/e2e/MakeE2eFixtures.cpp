// Writes the logs the end-to-end test plays into the folder given as the argument:
//   tone440.vgm  30 s of a PSG square at 440 Hz (title "Tone 440"),
//   tone660.vgz  30 s at 660 Hz (title "Tone 660"),
//   SONG.VGM     30 s at 550 Hz (title "Upper Case"), named as systems that upper-case names do,
//   broken.vgm   a text file with a log's name,
//   pack/        "2 - High.vgm" (660 Hz for 3 s, "Pack 660") and "10 - Low.vgz" (440 Hz, "Pack 440").
// With "--hold-app-lock NAME" it instead takes the lock file JUCE's own single-instance rule would
// take for an application called NAME (/var/tmp/juceAppLock_NAME), says "held", and keeps it until
// it is killed: a lock planted by another process, which must not stop Kelvane from starting.

#include "support/VgmWriter.h"

#include <iostream>

namespace
{
juce::File writeTone(const juce::File& folder, const juce::String& name, double hz, const char16_t* title,
                     bool compressed, double seconds = 30.0)
{
    // The PSG divides its clock (3564000 Hz as the player runs it) by 32 × the tone register.
    const auto period = (uint32_t)std::lround(3564000.0 / (32.0 * hz));
    testing_support::VgmWriter writer;
    writer.psg(0x9F).psg(0xBF).psg(0xDF).psg(0xFF); // all silent
    writer.psg(uint8_t(0x80 | (period & 0x0F))).psg(uint8_t((period >> 4) & 0x3F));
    writer.psg(0x90); // tone 1 at full volume
    writer.wait(uint32_t(44100 * seconds)).end();
    writer.gd3({title, u"", u"Kelvane tests", u"", u"", u"", u"Kelvane", u"", u"", u"", u""});
    return writer.writeTo(folder.getChildFile(name), compressed);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && juce::String(argv[1]) == "--hold-app-lock")
    {
        // The very lock JUCEApplicationBase takes when more than one instance is not allowed.
        juce::InterProcessLock lock("juceAppLock_" + juce::String(argv[2]));
        if (!lock.enter(2000))
            std::cout << "busy" << std::endl; // someone else holds it already: just as good
        else
            std::cout << "held" << std::endl;
        for (;;)
            juce::Thread::sleep(1000);
    }
    if (argc != 2)
    {
        std::cerr << "usage: make_e2e_fixtures FOLDER" << std::endl;
        return 2;
    }
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    folder.createDirectory();
    writeTone(folder, "tone440.vgm", 440.0, u"Tone 440", false);
    writeTone(folder, "tone660.vgz", 660.0, u"Tone 660", true);
    writeTone(folder, "SONG.VGM", 550.0, u"Upper Case", false);
    folder.getChildFile("broken.vgm").replaceWithText("This is not a VGM log.\n");
    // A pack: 660 Hz ending after 3 s, then 440 Hz; named so that natural order matters.
    const auto pack = folder.getChildFile("pack");
    pack.createDirectory();
    writeTone(pack, "2 - High.vgm", 660.0, u"Pack 660", false, 3.0);
    writeTone(pack, "10 - Low.vgz", 440.0, u"Pack 440", true);
    return 0;
}
