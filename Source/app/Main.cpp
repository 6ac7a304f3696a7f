// The program's entry: one instance per user. A second launch hands its command line to the
// running instance over a private local socket and exits before any window opens.

#include "app/KelvaneApplication.h"
#include "app/SingleInstance.h"

#include <iostream>

namespace
{
// Launches that arrive before the application runs wait here; then they go to the message thread.
std::mutex pendingLock;
std::vector<juce::String> pendingLaunches;
bool applicationRunning = false;

void deliverPendingLaunches()
{
    std::vector<juce::String> launches;
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        launches.swap(pendingLaunches);
    }
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        for (const auto& commandLine : launches)
            app->anotherInstanceStarted(commandLine);
}

// Called on the listener's thread.
void onAnotherLaunch(const std::string&, const std::vector<std::string>& arguments)
{
    const std::lock_guard<std::mutex> lock(pendingLock);
    pendingLaunches.push_back(juce::String::fromUTF8(joinCommandLine(arguments).c_str()));
    if (applicationRunning)
        juce::MessageManager::callAsync(deliverPendingLaunches);
}

class SingleInstanceApplication : public KelvaneApplication
{
public:
    void initialise(const juce::String& commandLine) override
    {
        KelvaneApplication::initialise(commandLine);
        {
            const std::lock_guard<std::mutex> lock(pendingLock);
            applicationRunning = true;
        }
        juce::MessageManager::callAsync(deliverPendingLaunches);
    }

    void shutdown() override
    {
        {
            const std::lock_guard<std::mutex> lock(pendingLock);
            applicationRunning = false;
        }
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
