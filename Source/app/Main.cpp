// The program's entry: one instance per user. A second launch hands its command line to the
// running instance over a private local socket and exits before any window opens.

#include "app/KelvaneApplication.h"
#include "app/SingleInstance.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Launches that arrive before the application runs wait here; then they go to the message thread.
// Once quit has begun, none is taken: their launchers try again and start a player of their own.
std::mutex pendingLock;
std::vector<std::shared_ptr<SingleInstance::Launch>> pendingLaunches;
bool applicationRunning = false;
bool launchesClosed = false;
SingleInstance* singleInstance = nullptr;

void deliverPendingLaunches()
{
    std::vector<std::shared_ptr<SingleInstance::Launch>> launches;
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        launches.swap(pendingLaunches);
    }
    auto* app = dynamic_cast<KelvaneApplication*>(juce::JUCEApplicationBase::getInstance());
    for (const auto& launch : launches)
    {
        if (app == nullptr || app->hasQuitBegun())
            launch->refuse();
        else if (launch->take())
            app->openLaunch(juce::String::fromUTF8(joinCommandLine(launch->arguments).c_str()),
                            juce::String::fromUTF8(launch->workingDirectory.c_str()));
    }
}

// Called on the listener thread.
void onAnotherLaunch(std::shared_ptr<SingleInstance::Launch> launch)
{
    const std::lock_guard<std::mutex> lock(pendingLock);
    if (launchesClosed)
    {
        launch->refuse();
        return;
    }
    pendingLaunches.push_back(std::move(launch));
    if (applicationRunning)
        juce::MessageManager::callAsync(deliverPendingLaunches);
}

// Message thread, at the start of quit: later launches find nobody listening and wait for the lock.
void stopTakingLaunches()
{
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        launchesClosed = true;
        applicationRunning = false;
        for (const auto& launch : pendingLaunches)
            launch->refuse();
        pendingLaunches.clear();
    }
    if (singleInstance != nullptr)
        singleInstance->stopListening();
}

class SingleInstanceApplication : public KelvaneApplication
{
public:
    void initialise(const juce::String& commandLine) override
    {
        KelvaneApplication::initialise(commandLine);
        {
            const std::lock_guard<std::mutex> lock(pendingLock);
            applicationRunning = !launchesClosed;
        }
        juce::MessageManager::callAsync(deliverPendingLaunches);
    }

    void systemRequestedQuit() override
    {
        stopTakingLaunches();
        KelvaneApplication::systemRequestedQuit();
    }

    void shutdown() override
    {
        stopTakingLaunches();
        KelvaneApplication::shutdown();
    }
};

juce::JUCEApplicationBase* createApplication()
{
    return new SingleInstanceApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    SingleInstance instance;
    singleInstance = &instance;
    switch (instance.start(arguments, onAnotherLaunch))
    {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::noAnswer:
        std::cerr << "kelvane: another Kelvane is running but does not answer (" << instance.lastError()
                  << "); not opening a second window" << std::endl;
        return 1;
    case SingleInstance::Outcome::first:
    case SingleInstance::Outcome::unavailable:
        break;
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
