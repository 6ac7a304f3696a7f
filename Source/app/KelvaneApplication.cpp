#include "app/KelvaneApplication.h"

#include "app/LaunchOptions.h"
#include "app/SingleInstance.h"
#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "ui/Assets.h"

#include "BinaryData.h"

void KelvaneApplication::initialise(const juce::String& commandLine)
{
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    auto options = LaunchOptions::parse(commandLine);
    auto& engine = PlaybackEngine::getInstance();
    const auto file = options.inputFile();
    if (options.inputError.isNotEmpty())
        juce::Logger::outputDebugString(options.inputError);
    if (file != juce::File() && engine.loadFile(file) == VgmFile::LoadStatus::loaded)
        engine.setPlaying(true);
    options.applyTo(engine);
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    // Once the window is up: the bus thread's connecting then never competes with the first frame.
    juce::MessageManager::callAsync([this] { startMediaControls(); });
}

void KelvaneApplication::startMediaControls()
{
    auto* panel = mainWindow != nullptr ? mainWindow->getMainContent() : nullptr;
    if (panel == nullptr || juce::SystemStats::getEnvironmentVariable("KELVANE_NO_MPRIS", {}).isNotEmpty())
        return;
    // The desktop shows the application icon as the cover; it goes to the private runtime folder.
    int iconSize = 0;
    const char* icon = BinaryData::getNamedResource("icon_png", iconSize);
    juce::MemoryBlock art(icon, icon != nullptr ? (size_t)iconSize : 0);
    mediaControls = std::make_unique<MprisService>(*panel, SingleInstance::defaultDirectory(), std::move(art));
}

void KelvaneApplication::shutdown()
{
    mediaControls = nullptr; // before the panel it controls
    mainWindow = nullptr;
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

juce::String KelvaneApplication::fileOfSecondLaunch(const juce::String& commandLine)
{
    const auto path = commandLine.removeCharacters("\"");
    if (!LaunchOptions::isAbsolutePath(path) || !juce::File(path).existsAsFile())
        return {};
    return path;
}

void KelvaneApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    const auto path = fileOfSecondLaunch(commandLine);
    if (path.isNotEmpty())
        AppController::getInstance()->sendOpenMessage(path);
}

void KelvaneApplication::systemRequestedQuit()
{
    AppController::getInstance()->deleteTemporaryFiles();
    AppController::deleteInstance();
    quit();
}

// ---- Main window ------------------------------------------------------------------------------------

KelvaneApplication::MainWindow::MainWindow(const juce::String& name)
    : DocumentWindow(name, juce::Colour(0xFFD3D3D3), DocumentWindow::minimiseButton | DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    setIcon(Assets::image("icon_png"));
    setContentOwned(new MainContentComponent(), true);
    setResizable(false, false);
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getBounds()) != nullptr
                          ? juce::Desktop::getInstance().getDisplays().getDisplayForRect(getBounds())->userArea
                          : juce::Rectangle<int>(0, 0, getWidth(), getHeight());
    setTopLeftPosition(area.getX() + area.getWidth() / 2 - getWidth() / 2,
                       area.getY() + area.getHeight() / 2 - getHeight() / 2);
    setVisible(true);
    addKeyListener(this);
    if (auto* content = getMainContent())
        content->grabKeyboardFocus();
}

KelvaneApplication::MainWindow::~MainWindow()
{
    removeKeyListener(this);
    tweaksWindow = nullptr; // before the panel it shows
    clearContentComponent();
}

MainContentComponent* KelvaneApplication::MainWindow::getMainContent() const
{
    return dynamic_cast<MainContentComponent*>(getContentComponent());
}

void KelvaneApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

bool KelvaneApplication::MainWindow::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::homeKey && modifiers.isCtrlDown() && modifiers.isAltDown())
    {
        showTweaks();
        return true;
    }
    return false;
}

void KelvaneApplication::MainWindow::showTweaks()
{
    if (tweaksWindow == nullptr)
    {
        tweaks.setSize(450, 450);
        juce::DialogWindow::LaunchOptions options;
        options.content.setNonOwned(&tweaks);
        options.dialogTitle = "Tweaks";
        options.dialogBackgroundColour = juce::Colour(0xFF808080);
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = false;
        options.resizable = true;
        tweaksWindow.reset(options.create());
    }
    tweaksWindow->setVisible(true);
    tweaksWindow->toFront(true);
}
