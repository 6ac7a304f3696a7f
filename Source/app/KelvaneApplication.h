#pragma once

#include "app/MainContentComponent.h"
#include "app/MprisService.h"
#include "ui/Tweaks.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The program: reads the command line (tuning options and an input file), sets the engine up,
    opens the fixed-size main window, hands a second launch's file to the running instance as an
    "open:" message, and on quit deletes the temporary patch files.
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
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The path a second launch's command line names, quotes removed, when it is an existing file. */
    static juce::String fileOfSecondLaunch(const juce::String& commandLine);

    /** The main window: the front panel and, on Ctrl+Alt+Home, the tweaks dialog. */
    class MainWindow : public juce::DocumentWindow, public juce::KeyListener
    {
    public:
        explicit MainWindow(const juce::String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;
        bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
        using juce::DocumentWindow::keyPressed;

        /** Shows the tweaks dialog, building it the first time; it keeps its values between openings. */
        void showTweaks();
        juce::DialogWindow* getTweaksWindow() const noexcept { return tweaksWindow.get(); }
        MainContentComponent* getMainContent() const;

    private:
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
};
