// The single-instance layer: hand-over from a later launch, recovery after a crash, hung or missing
// first instances, unsafe directories, hostile messages, and a prompt, clean shutdown.

#include "app/SingleInstance.h"
#include "support/VgmWriter.h"

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

namespace juce
{
// The arguments JUCE's application base reads its command line from (set by JUCEApplicationBase::main).
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
using namespace std::chrono_literals;
using testing_support::TempFolder;

// Hang guards only: each one fires when something is broken, never in a passing run.
constexpr auto HANG_GUARD = 10s;
constexpr auto SHORT_ANSWER_TIMEOUT = 300ms;

struct Launch
{
    std::string workingDirectory;
    std::vector<std::string> arguments;
};

/** Records what the first instance's launch handler receives, on the listener thread. Launches are
    taken at once, or, with `holdDecisions`, kept for the test to take or refuse. */
class Launches
{
public:
    explicit Launches(bool holdDecisions = false) : holding(holdDecisions) {}

    SingleInstance::LaunchHandler handler()
    {
        return [this](std::shared_ptr<SingleInstance::Launch> launch)
        {
            if (!holding)
            {
                EXPECT_TRUE(launch->take());
            }
            const std::lock_guard<std::mutex> lock(mutex);
            launches.push_back({launch->workingDirectory, launch->arguments});
            held.push_back(std::move(launch));
            changed.notify_all();
        };
    }

    /** The launches once there are `count` of them (fewer if they never come). */
    std::vector<Launch> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, HANG_GUARD, [&] { return launches.size() >= count; });
        return launches;
    }

    /** The launch object handed to the handler in the given place, once it has come (null if it does not). */
    std::shared_ptr<SingleInstance::Launch> waitForHeld(std::size_t index,
                                                        std::chrono::milliseconds timeout = HANG_GUARD)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [&] { return held.size() > index; });
        return held.size() > index ? held[index] : nullptr;
    }

private:
    const bool holding;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Launch> launches;
    std::vector<std::shared_ptr<SingleInstance::Launch>> held;
};

std::string makePrivateDirectory(const TempFolder& temp, const char* name = "run")
{
    const auto path = temp.file(name).getFullPathName().toStdString();
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    return path;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

/** A listening socket bound at `path` that never accepts (a first instance that hangs). */
int listenWithoutAccepting(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = addressOf(path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

/** Leaves a socket file at `path` with nobody behind it, as a killed instance does. */
void leaveStaleSocket(const std::string& path)
{
    ::close(listenWithoutAccepting(path));
    ASSERT_TRUE(exists(path));
}

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Sends raw bytes as a launch would and returns the whole answer ("OK" or nothing). */
std::string exchangeRaw(const std::string& socketPath, const std::string& bytes)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
        return "connect failed";
    // The listener may drop the connection before everything is sent: that is fine.
    for (std::size_t sent = 0; sent < bytes.size();)
    {
        const auto result = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0)
            break;
        sent += static_cast<std::size_t>(result);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    pollfd pfd{fd, POLLIN, 0};
    char buffer[64];
    while (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(HANG_GUARD).count())) > 0)
    {
        const auto result = ::recv(fd, buffer, sizeof(buffer), 0);
        if (result <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(result));
    }
    ::close(fd);
    return answer;
}

/** How many threads of this process carry the listener's name (the sanitizers add threads of their own). */
int countListenerThreads()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name == SingleInstance::listenerThreadName ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

/** Ends the test program with a message when the scope it guards has not closed within the hang
    guard (a hung destructor cannot be failed any other way). */
class HangGuard
{
public:
    explicit HangGuard(const char* what)
        : watchdog(
              [this, what]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (!changed.wait_for(lock, HANG_GUARD, [this] { return done; }))
                  {
                      std::fprintf(stderr, "hung: %s\n", what);
                      std::_Exit(1);
                  }
              })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        watchdog.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog;
};

std::string currentDirectory()
{
    char buffer[4096];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}
} // namespace

// ---- Hand-over ---------------------------------------------------------------------------------

TEST(SingleInstance, LaterLaunchesHandTheirWorkingDirectoryAndArgumentsToTheFirst)
{
    TempFolder temp;
    const auto directory = temp.file("run").getFullPathName().toStdString(); // created by the first
    Launches launches;
    SingleInstance first(directory);
    ASSERT_EQ(first.start({"/music/own.vgm"}, launches.handler()), SingleInstance::Outcome::first) << first.lastError();

    struct stat info;
    ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // The later launch runs from a folder whose name needs the bytes kept exactly.
    const auto previousDirectory = currentDirectory();
    const auto launchFolder = temp.folder.getFullPathName().toStdString() + "/w\xc3\xb6rk dir \xe2\x99\xaa";
    ASSERT_EQ(::mkdir(launchFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(launchFolder.c_str()), 0);
    const auto launchDirectory = currentDirectory();

    const std::vector<std::string> arguments = {
        "--ym-level=0.5",
        "/music/a file with spaces.vgm",
        "/music/gar\xc3\xa7on pla\xc3\xaet \xe2\x99\xaa.vgz", // UTF-8
        "\xff\xfe raw bytes",                                 // not UTF-8 at all
        "",
        "line\nbreak \"quoted\"",
    };
    SingleInstance second(directory);
    const auto outcome = second.start(arguments, launches.handler());
    ASSERT_EQ(::chdir(previousDirectory.c_str()), 0);
    ASSERT_EQ(outcome, SingleInstance::Outcome::handedOver) << second.lastError();

    // Every later launch is heard, one after the other, with or without arguments.
    SingleInstance third(directory);
    ASSERT_EQ(third.start({}, launches.handler()), SingleInstance::Outcome::handedOver) << third.lastError();

    const auto received = launches.waitFor(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].workingDirectory, launchDirectory);
    EXPECT_EQ(received[0].arguments, arguments);
    EXPECT_EQ(received[1].workingDirectory, previousDirectory);
    EXPECT_TRUE(received[1].arguments.empty());
}

TEST(SingleInstance, ACommandLineUpToTheSizeLimitIsHandedOverAndALongerOneIsNot)
{
    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);
    Launches launches;
    SingleInstance first(directory);
    ASSERT_EQ(first.start({}, launches.handler()), SingleInstance::Outcome::first) << first.lastError();

    // Message: working directory, NUL, the argument, NUL.
    const auto fitting = SingleInstance::maxMessageBytes - currentDirectory().size() - 2;
    SingleInstance atLimit(directory);
    ASSERT_EQ(atLimit.start({std::string(fitting, 'a')}, {}), SingleInstance::Outcome::handedOver)
        << atLimit.lastError();

    SingleInstance overLimit(directory);
    EXPECT_EQ(overLimit.start({std::string(fitting + 1, 'a')}, {}), SingleInstance::Outcome::noAnswer);
    EXPECT_NE(overLimit.lastError().find("too long"), std::string::npos) << overLimit.lastError();

    const auto received = launches.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::string>{std::string(fitting, 'a')});
}

// ---- Taking a launch, and quitting -------------------------------------------------------------

TEST(SingleInstance, ALaunchHearsOkOnlyOnceTakenAndNeverWhenRefusedOrWithdrawn)
{
    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);
    Launches launches(true);
    SingleInstance first(directory);
    ASSERT_EQ(first.start({}, launches.handler()), SingleInstance::Outcome::first) << first.lastError();

    // Taken later, on another thread (the message thread in the player): answered then.
    auto taken = std::async(std::launch::async, [&] { return SingleInstance(directory).start({"/a.vgm"}, {}); });
    auto launch = launches.waitForHeld(0);
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(taken.wait_for(100ms), std::future_status::timeout) << "answered before it was taken";
    EXPECT_TRUE(launch->take());
    EXPECT_EQ(taken.get(), SingleInstance::Outcome::handedOver);
    launch->refuse(); // too late: the first decision counts
    EXPECT_FALSE(launch->take());

    // Refused every time it comes back (a quitting player): no answer within its time.
    SingleInstance refusedLaunch(directory);
    auto refused =
        std::async(std::launch::async, [&] { return refusedLaunch.start({"/b.vgm"}, {}, SHORT_ANSWER_TIMEOUT); });
    std::size_t next = 1;
    while (refused.wait_for(1ms) == std::future_status::timeout)
        if (auto attempt = launches.waitForHeld(next, 10ms))
        {
            attempt->refuse();
            ++next;
        }
    EXPECT_EQ(refused.get(), SingleInstance::Outcome::noAnswer);
    EXPECT_GE(next, 2u) << "the refused launch did not try again";

    // Never decided: its launcher gives up, and the listener withdraws it before serving the next one.
    SingleInstance givingUp(directory);
    EXPECT_EQ(givingUp.start({"/c.vgm"}, {}, SHORT_ANSWER_TIMEOUT), SingleInstance::Outcome::noAnswer);
    const auto abandoned = launches.waitForHeld(next);
    ASSERT_NE(abandoned, nullptr);
    auto after = std::async(std::launch::async, [&] { return SingleInstance(directory).start({"/d.vgm"}, {}); });
    const auto afterLaunch = launches.waitForHeld(next + 1);
    ASSERT_NE(afterLaunch, nullptr);
    EXPECT_FALSE(abandoned->take()) << "a launch whose launcher gave up was opened";
    EXPECT_TRUE(afterLaunch->take());
    EXPECT_EQ(after.get(), SingleInstance::Outcome::handedOver);
}

TEST(SingleInstance, ALaunchDuringQuitBecomesTheFirstInstanceOnceTheLockIsFree)
{
    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);
    Launches held(true);
    auto quitting = std::make_unique<SingleInstance>(directory);
    ASSERT_EQ(quitting->start({}, held.handler()), SingleInstance::Outcome::first) << quitting->lastError();

    // A launch arrives, then quit begins before anyone takes it.
    Launches launches;
    SingleInstance late(directory);
    auto outcome =
        std::async(std::launch::async, [&] { return late.start({"/late.vgm"}, launches.handler(), HANG_GUARD); });
    const auto waiting = held.waitForHeld(0);
    ASSERT_NE(waiting, nullptr);
    {
        const HangGuard guard("stopping the listener while a launch waits to be taken");
        quitting->stopListening();
    }
    EXPECT_FALSE(waiting->take()) << "a launch withdrawn by the quit was still handed out";
    EXPECT_FALSE(exists(directory + "/sock"));
    EXPECT_EQ(outcome.wait_for(200ms), std::future_status::timeout)
        << "the late launch gave up while the lock was held";

    quitting.reset(); // the process ends: the lock is free
    ASSERT_EQ(outcome.get(), SingleInstance::Outcome::first) << late.lastError();

    // It is the first instance now, in every respect.
    SingleInstance next(directory);
    ASSERT_EQ(next.start({"/next.vgm"}, {}), SingleInstance::Outcome::handedOver) << next.lastError();
    const auto received = launches.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::string>{"/next.vgm"});
}

// ---- A first instance that died or hangs ---------------------------------------------------------

TEST(SingleInstance, TheSocketLeftByACrashedInstanceIsRecovered)
{
    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);
    // A killed first instance leaves its lock file (with no holder) and its socket file behind.
    ::close(::open((directory + "/lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    leaveStaleSocket(directory + "/sock");

    Launches launches;
    SingleInstance first(directory);
    ASSERT_EQ(first.start({}, launches.handler()), SingleInstance::Outcome::first) << first.lastError();

    SingleInstance second(directory);
    ASSERT_EQ(second.start({"/music/a.vgm"}, {}), SingleInstance::Outcome::handedOver) << second.lastError();
    const auto received = launches.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::string>{"/music/a.vgm"});
}

TEST(SingleInstance, ALockHolderThatDoesNotAnswerGivesNoAnswerWithinTheTimeout)
{
    enum class Socket
    {
        listeningNeverAccepting,
        stale,
        missing
    };
    const struct
    {
        const char* name;
        Socket socket;
    } cases[] = {
        {"hung: listens but never accepts", Socket::listeningNeverAccepting},
        {"socket file with nobody behind it", Socket::stale},
        {"no socket yet", Socket::missing},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto directory = makePrivateDirectory(temp);
        const int lock = ::open((directory + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        int listening = -1;
        if (c.socket == Socket::listeningNeverAccepting)
            listening = listenWithoutAccepting(directory + "/sock");
        else if (c.socket == Socket::stale)
            leaveStaleSocket(directory + "/sock");

        SingleInstance second(directory);
        EXPECT_EQ(second.start({"/music/a.vgm"}, {}, SHORT_ANSWER_TIMEOUT), SingleInstance::Outcome::noAnswer);
        EXPECT_FALSE(second.lastError().empty());
        // The later launch leaves the lock holder's files alone.
        EXPECT_EQ(exists(directory + "/sock"), c.socket != Socket::missing);

        if (listening >= 0)
            ::close(listening);
        ::close(lock);
    }
}

// ---- Refusals ------------------------------------------------------------------------------------

TEST(SingleInstance, ADirectoryOthersCouldTamperWithIsRefused)
{
    enum class Setup
    {
        groupBits,
        otherBits,
        regularFile,
        symbolicLink,
        otherOwner
    };
    const struct
    {
        const char* name;
        Setup setup;
    } cases[] = {
        // clang-format off
        {"group may enter",                        Setup::groupBits},
        {"others may write",                       Setup::otherBits},
        {"a regular file",                         Setup::regularFile},
        {"a symbolic link to a private directory", Setup::symbolicLink},
        {"owned by another user",                  Setup::otherOwner},
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto path = temp.file("run").getFullPathName().toStdString();
        const auto target = makePrivateDirectory(temp, "target");
        switch (c.setup)
        {
        case Setup::groupBits:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
            break;
        case Setup::otherBits:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0702), 0);
            break;
        case Setup::regularFile:
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
            break;
        case Setup::symbolicLink:
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            break;
        case Setup::otherOwner:
            if (::geteuid() != 0)
                continue; // only root can hand a directory to someone else
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            break;
        }

        SingleInstance instance(path);
        EXPECT_EQ(instance.start({}, {}), SingleInstance::Outcome::unavailable);
        EXPECT_FALSE(instance.lastError().empty());
        EXPECT_FALSE(exists(target + "/lock"));
        EXPECT_FALSE(exists(target + "/sock"));
    }
}

TEST(SingleInstance, APathTooLongForASocketAddressIsUnavailable)
{
    TempFolder temp;
    // sun_path holds 108 bytes with the terminating NUL.
    const auto directory = temp.folder.getFullPathName().toStdString() + "/" + std::string(100, 'd');
    SingleInstance instance(directory);
    EXPECT_EQ(instance.start({}, {}), SingleInstance::Outcome::unavailable);
    EXPECT_NE(instance.lastError().find("too long"), std::string::npos) << instance.lastError();
    EXPECT_FALSE(exists(directory));
}

TEST(SingleInstance, ConnectionsFromAnotherUserAreDropped)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";

    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);
    Launches launches;
    SingleInstance first(directory);
    ASSERT_EQ(first.start({}, launches.handler()), SingleInstance::Outcome::first) << first.lastError();
    // Let the other user reach the socket, so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(temp.folder.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((directory + "/sock").c_str(), 0777), 0);

    const auto message = std::string("/\0/music/evil.vgm\0", 18);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Exit status: 0 dropped unanswered, 1 answered, 2 could not connect or switch user.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = connectTo(directory + "/sock");
        if (fd < 0)
            ::_exit(2);
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        pollfd pfd{fd, POLLIN, 0};
        char answer[2];
        ::_exit(::poll(&pfd, 1, 10000) > 0 && ::recv(fd, answer, sizeof(answer), 0) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The listener carries on: the user's own launch is served, and it is the only one heard.
    EXPECT_EQ(exchangeRaw(directory + "/sock", std::string("/\0/music/own.vgm\0", 17)), "OK");
    const auto received = launches.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::string>{"/music/own.vgm"});
}

// ---- Hostile messages ----------------------------------------------------------------------------

TEST(SingleInstance, MalformedMessagesAreDroppedUnansweredAndTheListenerCarriesOn)
{
    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);
    Launches launches;
    SingleInstance first(directory);
    ASSERT_EQ(first.start({}, launches.handler()), SingleInstance::Outcome::first) << first.lastError();

    auto oversized = std::string(SingleInstance::maxMessageBytes, 'a');
    oversized += std::string("\0b\0", 3);
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not NUL-terminated", std::string("/home\0/music/a.vgm", 18)},
        {"over the size limit", oversized},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchangeRaw(first.socketPath(), c.bytes), "");
    }

    SingleInstance second(directory);
    ASSERT_EQ(second.start({"/music/b.vgm"}, {}), SingleInstance::Outcome::handedOver) << second.lastError();
    const auto received = launches.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, std::vector<std::string>{"/music/b.vgm"});
}

// ---- Shutdown ------------------------------------------------------------------------------------

TEST(SingleInstance, DestructionStopsTheListenerMidMessageAndHandsTheRoleOn)
{
    TempFolder temp;
    const auto directory = makePrivateDirectory(temp);

    auto first = std::make_unique<SingleInstance>(directory);
    // Far beyond the hang guard: only the stop signal can end the read below in time.
    first->setMessageTimeLimit(std::chrono::hours(1));
    ASSERT_EQ(first->start({}, {}), SingleInstance::Outcome::first) << first->lastError();
    EXPECT_EQ(countListenerThreads(), 1);

    // A launch that connects and stalls mid-message keeps the listener busy: the next one gets no answer.
    const int stalled = connectTo(first->socketPath());
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, "/ho", 3, MSG_NOSIGNAL), 3);
    SingleInstance blocked(directory);
    EXPECT_EQ(blocked.start({}, {}, SHORT_ANSWER_TIMEOUT), SingleInstance::Outcome::noAnswer);

    {
        const HangGuard guard("destroying the first instance while a launch stalls mid-message");
        first.reset();
    }
    ::close(stalled);
    EXPECT_EQ(countListenerThreads(), 0);
    EXPECT_FALSE(exists(directory + "/sock"));
    EXPECT_TRUE(exists(directory + "/lock")); // never unlinked: a waiting launch may hold it open

    SingleInstance next(directory);
    EXPECT_EQ(next.start({}, {}), SingleInstance::Outcome::first) << next.lastError();
}

// ---- Where and how --------------------------------------------------------------------------------

TEST(SingleInstance, DefaultDirectoryIsTheUsersRuntimeDirectoryElseTmp)
{
    const auto fallback = "/tmp/kelvane-" + std::to_string(::geteuid());
    const struct
    {
        const char* runtimeDirectory; // nullptr: unset
        std::string expected;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/kelvane"},
        {"run/user/1000", fallback}, // not absolute: ignored
        {"", fallback},
        {nullptr, fallback},
    };

    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.runtimeDirectory != nullptr ? c.runtimeDirectory : "(unset)");
        if (c.runtimeDirectory != nullptr)
            ::setenv("XDG_RUNTIME_DIR", c.runtimeDirectory, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstance::defaultDirectory(), c.expected);
    }
    if (saved != nullptr)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, JoinCommandLineMatchesTheLineJuceBuildsFromItsOwnArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/music/a.vgm"},
        {"--ym-level=0.5", "/music/a file.vgm"},
        {"\"already quoted\"", "'single quoted'", "ends with quote\""},
        {"  leading spaces", "trailing spaces  ", "tab\tonly"},
        {"", "", "x"},
        {" "},
        {"/music/gar\xc3\xa7on pla\xc3\xaet \xe2\x99\xaa.vgz"},
    };

    for (const auto& arguments : cases)
    {
        std::vector<const char*> argv = {"kelvane"};
        for (const auto& argument : arguments)
            argv.push_back(argument.c_str());
        juce::juce_argv = argv.data();
        juce::juce_argc = static_cast<int>(argv.size());
        const auto expected = juce::JUCEApplicationBase::getCommandLineParameters().toStdString();
        juce::juce_argv = nullptr;
        juce::juce_argc = 0;
        EXPECT_EQ(joinCommandLine(arguments), expected);
    }
}
