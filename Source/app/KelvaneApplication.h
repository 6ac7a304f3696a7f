#pragma once

#include "app/MainContentComponent.h"
#include "app/MprisService.h"
#include "ui/Tweaks.h"

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

struct LaunchOptions;

/**
    The program: reads the command line (tuning options and an input file) and the remembered
    settings (zoom, "as recorded" timing), sets the engine up,
    opens the fixed-size main window, hands a later launch's file to the panel as an "open:" message,
    and on quit deletes the temporary patch files.
*/
class KelvaneApplication : public juce::JUCEApplication
{
public:
    KelvaneApplication() = default;

    const juce::String getApplicationName() override { return "Kelvane"; }
    const juce::String getApplicationVersion() override { return "1.0.6"; }
    bool moreThanOneInstanceAllowed() override { return true; } // our single-instance layer decides
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    /** A later launch whose working directory is not known (relative paths in it cannot be opened). */
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The zoom a person chose last time, from the settings file ("1.5"), or empty. */
    static juce::String rememberedZoom();
    /** Keeps a zoom a person chose in the settings file. */
    static void rememberZoom(double zoom);

    /** Whether "as recorded" timing was on when the player last ran (the settings file). */
    static bool rememberedAsRecorded();
    /** Keeps the "as recorded" switch a person set in the settings file. */
    static void rememberAsRecorded(bool on);

    /** The desktop's own display scale as the framework reports it (1 when it knows none). */
    static double frameworkDisplayScale();

    /**
        A later launch handed over by the single-instance layer: its tuning options set the running
        player as they would at start (only the options it gives), and its file, a relative path
        resolved against the launcher's working directory (empty: unknown), is opened like a dropped
        file. Nothing happens once quit has begun. Message thread.
    */
    void openLaunch(const juce::String& commandLine, const juce::String& workingDirectory);

    /** --loops=N and --fade=SECONDS of a launch, for the panel's packs (the first launch or a later one). */
    static void applyPackOptions(const LaunchOptions& options, MainContentComponent* panel);

    /** The file a launch names, a relative path resolved against `workingDirectory` (empty: unknown);
        juce::File() when it names none or cannot be resolved. It may not exist: opening it says so. */
    static juce::File fileOfLaunch(const juce::String& commandLine, const juce::String& workingDirectory);

    /** True from the first quit request on: no launch is opened and nothing re-creates what quit removed. */
    bool hasQuitBegun() const noexcept { return quitBegun; }

    /** The main window: the front panel and, on Ctrl+Alt+Home, the tweaks dialog. */
    class MainWindow : public juce::DocumentWindow, public juce::KeyListener
    {
    public:
        /** Opens the window with the panel drawn at `zoom` screen pixels per panel pixel (see UiScale). */
        MainWindow(const juce::String& name, double zoom = 1.0);
        ~MainWindow() override;

        void closeButtonPressed() override;
        /** The panel takes the keyboard focus whenever the window becomes active (at start, after
            the file chooser or the tweaks dialog closes), so its keys work without a click. */
        void activeWindowStatusChanged() override;
        /** Ctrl+Alt+Home opens the tweaks dialog; other keys go to the panel even when the focus
            rests on the window itself. */
        bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
        using juce::DocumentWindow::keyPressed;

        /** Shows the tweaks dialog, building it the first time; it keeps its values between openings. */
        void showTweaks();
        /** Puts the engine's tuning on the tweaks knobs, after a later launch's options changed it. */
        void showEngineTuning() { tweaks.showEngineValues(); }
        juce::DialogWindow* getTweaksWindow() const noexcept { return tweaksWindow.get(); }
        MainContentComponent* getMainContent() const;

        /** Draws the panel at `zoom` (a UiScale step), or the largest step that fits the screen. */
        void setZoom(double zoom);
        double getZoom() const noexcept { return zoom; }
        /** Called after every zoom a person chooses (to remember it). */
        std::function<void(double zoom)> onZoomChosen;

        void mouseDown(const juce::MouseEvent& e) override;

    private:
        void chooseZoom(double wanted);
        void showZoomMenu();

        double zoom = 1.0;
        Tweaks tweaks;
        std::unique_ptr<juce::DialogWindow> tweaksWindow;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    /** Puts the panel on the session bus (MPRIS); KELVANE_NO_MPRIS=1 leaves it off. */
    void startMediaControls();

    CustomLookAndFeel lookAndFeel; // every window's default, the tweaks dialog included
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<MprisService> mediaControls; // the panel on the session bus
    bool quitBegun = false;
};
