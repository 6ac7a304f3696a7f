#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/**
    Keeps Kelvane to one running instance per user on Linux, where JUCE's own hand-over does nothing.

    Everything lives in a directory private to the user (created 0700 and refused unless lstat shows
    a real directory owned by the user with no group or other bits). Whoever holds an exclusive flock
    on `dir/lock` is the first instance: the kernel drops the lock when that process dies, so a crash
    never leaves a false owner behind. The first instance listens on the Unix stream socket `dir/sock`
    on a thread of its own; a later launch connects, sends its working directory and its arguments,
    and waits for the answer "OK" before it quits.

    Message from a later launch: the working directory, then every argument, each followed by one NUL
    byte (an unknown working directory is sent empty). The first instance reads at most
    `maxMessageBytes` within its time limit, answers "OK" and only then calls the launch handler.
    Connections from other users (SO_PEERCRED) and malformed or oversized messages are dropped unanswered.

    Threads. `start` and the destructor belong to one thread (main() in the application). The launch
    handler runs on the listener thread, one call at a time; the application posts the work to its
    message thread. The handler must not destroy this object.
*/
class SingleInstance
{
public:
    enum class Outcome
    {
        first,      // this process is the first instance and now listens for later launches
        handedOver, // the running instance accepted this launch's command line: quit
        noAnswer,   // an instance is running but did not take the command line: report and quit
        unavailable // no usable private directory or socket: run on without single instance
    };

    using LaunchHandler =
        std::function<void(const std::string& workingDirectory, const std::vector<std::string>& arguments)>;

    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{5000};
    static constexpr std::chrono::milliseconds defaultMessageTimeLimit{2000};
    /** The listener thread's name, as debuggers and /proc show it (at most 15 bytes). */
    static constexpr const char* listenerThreadName = "kelvane-listen";

    /** `$XDG_RUNTIME_DIR/kelvane` when that variable holds an absolute path, else `/tmp/kelvane-<uid>`. */
    static std::string defaultDirectory();

    /** Creates `directory` 0700 when missing and checks with lstat that it is a real directory owned by
        this user with no group or other bits; otherwise false with the reason. */
    static bool preparePrivateDirectory(const std::string& directory, std::string& reason);

    explicit SingleInstance(std::string directory = defaultDirectory());
    /** Stops the listener promptly (even in the middle of a message), removes the socket it bound and
        releases the lock. */
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /** Decides whether this process is the first instance. When it is, `onAnotherLaunch` is called for
        every later launch that hands over; otherwise `arguments` go to the running instance, whose
        answer is awaited at most `answerTimeout` in all (connecting included). Call once. */
    Outcome start(const std::vector<std::string>& arguments, LaunchHandler onAnotherLaunch,
                  std::chrono::milliseconds answerTimeout = defaultAnswerTimeout);

    /** A short reason for the last noAnswer or unavailable outcome. */
    std::string lastError() const { return error; }

    /** How long the first instance waits for one launch's whole message; set before `start`. */
    void setMessageTimeLimit(std::chrono::milliseconds limit) { messageTimeLimit = limit; }

    const std::string& getDirectory() const noexcept { return directory; }
    std::string socketPath() const { return directory + "/sock"; }
    std::string lockPath() const { return directory + "/lock"; }

private:
    /** An owned file descriptor, closed on destruction. */
    class Descriptor
    {
    public:
        Descriptor() = default;
        explicit Descriptor(int fd) noexcept : fd(fd) {}
        Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
        Descriptor& operator=(Descriptor&& other) noexcept;
        ~Descriptor() { reset(); }

        int get() const noexcept { return fd; }
        bool isValid() const noexcept { return fd >= 0; }
        int release() noexcept;
        void reset(int newFd = -1) noexcept;

    private:
        int fd = -1;
    };

    bool prepareDirectory();
    Outcome becomeFirst(LaunchHandler onAnotherLaunch);
    Outcome handOver(const std::vector<std::string>& arguments, std::chrono::milliseconds answerTimeout);
    Outcome fail(Outcome outcome, std::string reason);
    void listen();
    /** Serves one accepted connection; false when the listener was told to stop meanwhile. */
    bool serve(Descriptor connection);

    const std::string directory;
    std::chrono::milliseconds messageTimeLimit = defaultMessageTimeLimit;
    std::string error;
    bool started = false;

    Descriptor lockFile;
    Descriptor listeningSocket;
    Descriptor wakeReader, wakeWriter; // a byte in this pipe stops the listener
    LaunchHandler launchHandler;
    std::thread listener;
};

/** Joins arguments into one command line the way JUCE hands one to `anotherInstanceStarted`: each
    argument holding a space and not already starting with a quote is put in double quotes; the
    arguments are separated by one space and the whole line is trimmed. */
std::string joinCommandLine(const std::vector<std::string>& arguments);
