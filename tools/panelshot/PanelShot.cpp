// kelvane_panelshot TUNE OUTDIR: paints the front panel, as the window shows it, in each of its
// screens (intro, playback with live scopes, export settings, a real export in progress and its
// finished alert with the loudness, patch format, an alert) into OUTDIR/<screen>.png at 1× and
// OUTDIR/<screen>@2x.png at 2×, for looking at the art. The export writes into OUTDIR/exported.

#include "app/MainContentComponent.h"
#include "engine/PlaybackEngine.h"

#include <iostream>

namespace juce
{
// JUCE's Linux message loop step (what its dispatch loop calls): pumps one message or returns.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Delivers messages until `done` says so or `timeoutMs` pass. */
template <typename Condition>
void pumpUntil(Condition done, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

void save(juce::Component& component, const juce::File& folder, const juce::String& name)
{
    for (float scale : {1.0f, 2.0f})
    {
        const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, scale);
        const auto file = folder.getChildFile(name + (scale > 1.0f ? "@2x.png" : ".png"));
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    std::cout << folder.getChildFile(name + ".png").getFullPathName() << std::endl;
}

// Plays `seconds` of the tune through the engine with the mixer's scopes attached.
void playFor(PlaybackEngine& engine, Mixer& mixer, double seconds)
{
    std::vector<float> left(512), right(512);
    float ym[6], sn[4];
    for (int done = 0; done < (int)(seconds * 48000.0); done += 512)
    {
        engine.render(512, left.data(), right.data(), ym, sn, &mixer);
        for (int j = 0; j < Mixer::numChannels; ++j)
            mixer.getStrip(j).getScope().drainPendingSamples();
    }
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
    {
        std::cerr << "usage: kelvane_panelshot TUNE OUTDIR" << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceGui;
    const juce::File tune = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    folder.createDirectory();

    auto& engine = PlaybackEngine::getInstance();
    engine.setDeviceRate(48000);
    if (engine.loadFile(tune) != VgmFile::LoadStatus::loaded)
    {
        std::cerr << "cannot load " << tune.getFullPathName() << std::endl;
        return 1;
    }
    MainContentComponent panel(false);
    auto& display = panel.getDisplay();
    panel.getVolumeKnob().setValue(0.8, juce::sendNotificationSync);

    for (int tick = 0; tick < 34; ++tick)
        display.timerCallback();
    save(panel, folder, "intro");

    display.setMode(Playback);
    display.updateTitle();
    engine.setPlaying(true);
    display.setStatus("playing");
    playFor(engine, panel.getMixer(), 12.0);
    display.updateTimes();
    display.updateTimeBar();
    panel.getMixer().toggleMute(1);
    save(panel, folder, "playback");

    panel.getMixer().toggleSolo(2);
    panel.getMixer().toggleSolo(6);
    save(panel, folder, "solo");
    panel.getMixer().toggleSolo(2);
    panel.getMixer().toggleSolo(6);

    display.setMode(PatchFormat);
    display.setStatus("paused");
    save(panel, folder, "patchformat");

    const auto exported = folder.getChildFile("exported");
    exported.createDirectory();
    display.setMode(ExportSettings);
    display.setDestinationFolder(exported.getFullPathName());
    dynamic_cast<juce::Button*>(display.findPart("flacButton"))->triggerClick();
    pumpUntil([] { return false; }, 50); // the click arrives as a message
    save(panel, folder, "export");
    // A real export: the choices are disabled while it runs, then the alert shows its loudness.
    display.startExport();
    pumpUntil([&] { return !display.isExporting() || display.getProgressBar().getValue() > 0.4f; });
    save(panel, folder, "exporting");
    pumpUntil([&] { return display.getAlert().getText().startsWith("Audio export done."); });
    save(panel, folder, "exported");

    display.setMode(Playback);
    display.showAlert("Please, open a VGM/VGZ file first!", 0);
    save(panel, folder, "alert");
    return 0;
}
