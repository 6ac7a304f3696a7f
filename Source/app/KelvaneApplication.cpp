#include "app/KelvaneApplication.h"

#include "app/DesktopScale.h"
#include "app/LaunchOptions.h"
#include "app/SingleInstance.h"
#include "engine/PlaybackEngine.h"
#include "patch/AppController.h"
#include "settings/SettingsFile.h"
#include "ui/Assets.h"
#include "ui/UiScale.h"

#include <cmath>
#include <cstdio>

#include "BinaryData.h"

void KelvaneApplication::initialise(const juce::String& commandLine)
{
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    AppController::getInstance()->removeStalePatchFolders(); // of players killed before they could
    auto options = LaunchOptions::parse(commandLine);
    auto& engine = PlaybackEngine::getInstance();
    const auto file = options.inputFile(juce::File::getCurrentWorkingDirectory());
    if (options.inputError.isNotEmpty())
        juce::Logger::outputDebugString(options.inputError);
    // "As recorded" stays on from the last run; --as-recorded turns it on for this one.
    options.asRecorded = options.asRecorded || rememberedAsRecorded();
    options.applyTo(engine);
    UiScale::Sources scaleSources;
    scaleSources.environmentOverride = juce::SystemStats::getEnvironmentVariable("KELVANE_SCALE", {});
    scaleSources.remembered = rememberedZoom();
    scaleSources.frameworkDisplayScale = frameworkDisplayScale();
    scaleSources.xftDpi = DesktopScale::readXftDpi();
    scaleSources.gdkScale = juce::SystemStats::getEnvironmentVariable("GDK_SCALE", {});
    mainWindow = std::make_unique<MainWindow>(getApplicationName(), UiScale::startScale(scaleSources));
    mainWindow->onZoomChosen = [](double zoom) { rememberZoom(zoom); };
    applyPackOptions(options, mainWindow->getMainContent());
    // A start file takes the panel's own way in: loaded off the message thread, played when ready,
    // and "Cannot open this file!" when it is missing, unreadable, not a log or holds nothing.
    const bool namesAFile = file != juce::File() || LaunchOptions::isAbsolutePath(options.inputPath);
    if (auto* content = mainWindow->getMainContent(); content != nullptr && namesAFile)
        content->openFile(file != juce::File() ? file : juce::File(options.inputPath), true, false);
    else if (content != nullptr)
        content->openLastPack();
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

juce::File KelvaneApplication::fileOfLaunch(const juce::String& commandLine, const juce::String& workingDirectory)
{
    auto options = LaunchOptions::parse(commandLine);
    const auto file = options.resolvedInput(
        LaunchOptions::isAbsolutePath(workingDirectory) ? juce::File(workingDirectory) : juce::File());
    if (options.inputError.isNotEmpty())
        juce::Logger::outputDebugString(options.inputError);
    return file;
}

void KelvaneApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    openLaunch(commandLine, {});
}

void KelvaneApplication::applyPackOptions(const LaunchOptions& options, MainContentComponent* panel)
{
    // --loops=N and --fade=SECONDS, as kelvane-render takes them, over the remembered ones.
    const auto& values = options.values;
    if (panel == nullptr || !(values.containsKey("--loops") || values.containsKey("--fade")))
        return;
    auto& packs = panel->getPackPlayer();
    const auto loops = values.containsKey("--loops") ? uint32_t(juce::jmax(1, values["--loops"].getIntValue()))
                                                     : packs.getLoops();
    const auto fade = values.containsKey("--fade") ? values["--fade"].getDoubleValue() : packs.getFadeSeconds();
    packs.setLoopsAndFade(loops, fade);
}

void KelvaneApplication::openLaunch(const juce::String& commandLine, const juce::String& workingDirectory)
{
    if (quitBegun)
        return;
    const auto options = LaunchOptions::parse(commandLine);
    options.applyGivenTo(PlaybackEngine::getInstance());
    applyPackOptions(options, mainWindow != nullptr ? mainWindow->getMainContent() : nullptr);
    if (mainWindow != nullptr)
        mainWindow->showEngineTuning();
    const auto file = fileOfLaunch(commandLine, workingDirectory);
    if (file != juce::File())
        AppController::getInstance()->sendOpenMessage(file.getFullPathName());
}

void KelvaneApplication::systemRequestedQuit()
{
    // A second request (the close button clicked twice) must not bring the controller back.
    if (std::exchange(quitBegun, true))
        return;
    if (auto* controller = AppController::getInstanceWithoutCreating())
        controller->deleteTemporaryFiles();
    AppController::deleteInstance();
    quit();
}

juce::String KelvaneApplication::rememberedZoom()
{
    SettingsFile settings(SettingsFile::defaultLocation());
    settings.load(); // a damaged file only means no remembered zoom
    return settings.getText(PlayerSettingsKeys::zoom);
}

void KelvaneApplication::rememberZoom(double zoom)
{
    // Read again first: other parts of the player keep their own keys in the same file.
    SettingsFile settings(SettingsFile::defaultLocation());
    settings.load();
    settings.setNumber(PlayerSettingsKeys::zoom, zoom);
    const auto error = settings.save();
    if (error.isNotEmpty())
        std::fprintf(stderr, "Kelvane: %s\n", error.toRawUTF8());
}

bool KelvaneApplication::rememberedAsRecorded()
{
    SettingsFile settings(SettingsFile::defaultLocation());
    settings.load(); // a damaged file: the default, off
    return settings.getChoice(PlayerSettingsKeys::asRecorded, {"off", "on"}, 0) == 1;
}

void KelvaneApplication::rememberAsRecorded(bool on)
{
    SettingsFile settings(SettingsFile::defaultLocation());
    settings.load();
    settings.setText(PlayerSettingsKeys::asRecorded, on ? "on" : "off");
    const auto error = settings.save();
    if (error.isNotEmpty())
        std::fprintf(stderr, "Kelvane: %s\n", error.toRawUTF8());
}

double KelvaneApplication::frameworkDisplayScale()
{
    // The framework multiplies every display's own scale by the global factor; the desktop's part is the quotient.
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    const double global = desktop.getGlobalScaleFactor();
    return display != nullptr && global > 0.0 ? display->scale / global : 1.0;
}

// ---- Main window ------------------------------------------------------------------------------------

KelvaneApplication::MainWindow::MainWindow(const juce::String& name, double startZoom)
    : DocumentWindow(name, juce::Colour(0xFFD3D3D3), DocumentWindow::minimiseButton | DocumentWindow::closeButton)
{
    setZoom(startZoom);
    tweaks.onAsRecordedChosen = [](bool on) { rememberAsRecorded(on); };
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
    addMouseListener(this, true); // the zoom menu, wherever on the panel the right click lands
    if (auto* content = getMainContent())
        content->grabKeyboardFocus();
}

KelvaneApplication::MainWindow::~MainWindow()
{
    removeMouseListener(this);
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

void KelvaneApplication::MainWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    auto* content = getMainContent();
    if (content != nullptr && isActiveWindow() && !content->hasKeyboardFocus(true))
        content->grabKeyboardFocus();
}

bool KelvaneApplication::MainWindow::keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent)
{
    const auto modifiers = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::homeKey && modifiers.isCtrlDown() && modifiers.isAltDown())
    {
        showTweaks();
        return true;
    }
    if (modifiers.isCtrlDown() && !modifiers.isAltDown())
    {
        // clang-format off
        struct ZoomKey { int keyCode; int direction; };
        static const ZoomKey ZOOM_KEYS[] = {
            { '+', 1 }, { '=', 1 }, { juce::KeyPress::numberPadAdd, 1 },
            { '-', -1 }, { '_', -1 }, { juce::KeyPress::numberPadSubtract, -1 },
            { '0', 0 }, { juce::KeyPress::numberPad0, 0 },
        };
        // clang-format on
        for (const auto& zoomKey : ZOOM_KEYS)
            if (key.getKeyCode() == zoomKey.keyCode)
            {
                chooseZoom(zoomKey.direction > 0   ? UiScale::stepUp(zoom)
                           : zoomKey.direction < 0 ? UiScale::stepDown(zoom)
                                                   : 1.0);
                return true;
            }
    }
    // Keys that reached the window past the panel (the focus was on the window, not inside the panel).
    auto* content = getMainContent();
    return content != nullptr && !content->isParentOf(originatingComponent) && originatingComponent != content &&
           content->keyPressed(key, originatingComponent);
}

void KelvaneApplication::MainWindow::setZoom(double wanted)
{
    auto& desktop = juce::Desktop::getInstance();
    const double global = desktop.getGlobalScaleFactor();
    const auto& displays = desktop.getDisplays();
    const auto* display = isOnDesktop() ? displays.getDisplayForRect(getScreenBounds()) : displays.getPrimaryDisplay();
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    const double displayScale = display != nullptr ? display->scale : global; // screen pixels per window pixel now
    const double desktopPart = global > 0.0 ? displayScale / global : 1.0;

    // Never larger than the screen: the largest step whose panel and title bar fit the display's free area.
    juce::Rectangle<int> screenArea(1 << 20, 1 << 20);
    if (display != nullptr)
        screenArea = (display->userArea.toDouble() * displayScale).toNearestInt();
    const int titleBar = 40; // room for the desktop's title bar, in screen pixels
    zoom = UiScale::largestFitting(wanted, screenArea.withTrimmedBottom(titleBar),
                                   {MainContentComponent::panelWidth, MainContentComponent::panelHeight});

    // The window keeps its top-left corner on the screen while the factor changes under it.
    const auto screenTopLeft = (getScreenPosition().toDouble() * displayScale).toInt();
    const auto windowSize = getBounds(); // panel pixels; the framework re-reads it from the screen after the change
    Assets::setArtScale(UiScale::artSetFor(zoom));
    desktop.setGlobalScaleFactor((float)(zoom / juce::jmax(0.01, desktopPart)));
    DesktopScale::capRepaintRate(); // the factor's change re-reads the displays
    if (isOnDesktop())
    {
        // The window's size in panel pixels has not changed, so the framework would not resize it by itself.
        const auto bounds = windowSize.withPosition((screenTopLeft.toDouble() / zoom).toInt());
        setBounds(bounds);
        if (auto* peer = getPeer()) // the peer's coordinates are panel pixels times the global factor
            peer->setBounds((bounds.toFloat() * desktop.getGlobalScaleFactor()).toNearestInt(), false);
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            desktop.getComponent(i)->repaint();
    }
}

void KelvaneApplication::MainWindow::chooseZoom(double wanted)
{
    setZoom(wanted);
    if (onZoomChosen)
        onZoomChosen(zoom);
}

void KelvaneApplication::MainWindow::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showZoomMenu();
}

void KelvaneApplication::MainWindow::showZoomMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Panel size");
    int id = 1;
    for (const double step : UiScale::STEPS)
        menu.addItem(id++, juce::String(step, step == std::floor(step) ? 0 : 2) + juce::String::fromUTF8("Ã"), true,
                     std::abs(step - zoom) < 1.0e-6);
    menu.addSeparator();
    menu.addItem(100, "Zoom in	Ctrl +");
    menu.addItem(101, "Zoom out	Ctrl -");
    menu.addItem(102, "Actual size	Ctrl 0");
    juce::Component::SafePointer<MainWindow> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options(),
                       [window](int chosen)
                       {
                           if (window == nullptr || chosen == 0)
                               return;
                           const double current = window->zoom;
                           if (chosen >= 1 && chosen <= (int)std::size(UiScale::STEPS))
                               window->chooseZoom(UiScale::STEPS[chosen - 1]);
                           else if (chosen == 100)
                               window->chooseZoom(UiScale::stepUp(current));
                           else if (chosen == 101)
                               window->chooseZoom(UiScale::stepDown(current));
                           else if (chosen == 102)
                               window->chooseZoom(1.0);
                       });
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
    tweaks.refreshFromEngine(); // it followed the engine only while in sight
    tweaksWindow->setVisible(true);
    tweaksWindow->toFront(true);
}
