#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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
    byte (an unknown working directory is sent empty). Connections from other users (SO_PEERCRED) and
    malformed or oversized messages are dropped unanswered.

    "OK" means the launch was taken: the first instance answers only once whoever opens launches has
    called `Launch::take()`. A launch that is refused (the instance is quitting), whose launcher hangs
    up, or that nobody takes within `decisionTimeLimit` gets no answer. A later launch that hears no
    answer, or finds nobody listening, tries again until its time is up, and whenever the lock is free
    it becomes the first instance itself: a launch during the first instance's quit opens its file.

    Threads. `start`, `stopListening` and the destructor belong to one thread (main() in the
    application). The launch handler runs on the listener thread, one call at a time, and must not
    block: it passes the launch on (the application posts it to its message thread), where `take`
    or `refuse` may be called from any thread. The handler must not destroy this object.
*/
class SingleInstance
{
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

public:
    enum class Outcome
    {
        first,      // this process is the first instance and now listens for later launches
        handedOver, // the running instance took this launch's command line: quit
        noAnswer,   // an instance is running but did not take the command line: report and quit
        unavailable // no usable private directory or socket: run on without single instance
    };

    /** One later launch, waiting for the first instance to take it. */
    class Launch
    {
    public:
        Launch(std::string workingDirectory, std::vector<std::string> arguments);

        const std::string workingDirectory; // empty when the launcher did not know it
        const std::vector<std::string> arguments;

        /** Claims the launch for opening: true when its launcher now hears "OK" and the caller must
            open it; false when it was refused or withdrawn first (the launcher gave up or the
            listener stopped): then it must not be opened. Any thread; the first decision counts. */
        bool take() { return decide(State::taken); }

        /** Turns the launch away unanswered; its launcher tries again (and becomes the first
            instance once this one has gone). Any thread; the first decision counts. */
        void refuse() { decide(State::refused); }

    private:
        friend class SingleInstance;
        enum class State
        {
            waiting,
            taken,
            refused,
            withdrawn // by the listener: the launcher hung up, the time ran out or the listener stopped
        };
        bool decide(State decision);

        std::atomic<State> state{State::waiting};
        Descriptor decided; // an eventfd, readable once taken or refused
    };

    using LaunchHandler = std::function<void(std::shared_ptr<Launch> launch)>;

    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{5000};
    static constexpr std::chrono::milliseconds defaultMessageTimeLimit{2000};
    /** How long the listener holds a launch open for a decision; the launcher usually gives up first. */
    static constexpr std::chrono::milliseconds decisionTimeLimit{30000};
    /** The listener thread's name, as debuggers and /proc show it (at most 15 bytes). */
    static constexpr const char* listenerThreadName = "kelvane-listen";

    /** `$XDG_RUNTIME_DIR/kelvane` when that variable holds an absolute path, else `/tmp/kelvane-<uid>`. */
    static std::string defaultDirectory();

    /** Creates `directory` 0700 when missing and checks with lstat that it is a real directory owned by
        this user with no group or other bits; otherwise false with the reason. */
    static bool preparePrivateDirectory(const std::string& directory, std::string& reason);

    explicit SingleInstance(std::string directory = defaultDirectory());
    /** Stops listening (see stopListening) and releases the lock. */
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /** Decides whether this process is the first instance. When it is, `onAnotherLaunch` is called for
        every later launch; otherwise `arguments` go to the running instance. All waiting (connecting,
        the answer, retries while the running instance quits) ends after `answerTimeout`. A later launch
        that finds the lock free on a retry becomes the first instance. Call once. */
    Outcome start(const std::vector<std::string>& arguments, LaunchHandler onAnotherLaunch,
                  std::chrono::milliseconds answerTimeout = defaultAnswerTimeout);

    /** For the start of a quit: stops the listener promptly (even in the middle of a message or while
        a launch waits to be taken; such a launch is withdrawn) and removes the socket, but keeps the
        lock until destruction, so a later launch waits and then becomes the first instance. */
    void stopListening();

    /** A short reason for the last noAnswer or unavailable outcome. */
    std::string lastError() const { return error; }

    /** How long the first instance waits for one launch's whole message; set before `start`. */
    void setMessageTimeLimit(std::chrono::milliseconds limit) { messageTimeLimit = limit; }

    const std::string& getDirectory() const noexcept { return directory; }
    std::string socketPath() const { return directory + "/sock"; }
    std::string lockPath() const { return directory + "/lock"; }

private:
    enum class Attempt
    {
        answered,
        unanswered, // nobody listening, or the connection closed without "OK": worth another try
        failed
    };

    bool prepareDirectory();
    bool tryLock();
    Outcome becomeFirst(LaunchHandler onAnotherLaunch);
    Outcome handOver(const std::vector<std::string>& arguments, LaunchHandler onAnotherLaunch,
                     std::chrono::milliseconds answerTimeout);
    Attempt tryHandOver(const std::string& message, std::chrono::steady_clock::time_point deadline);
    Outcome fail(Outcome outcome, std::string reason);
    void listen();
    /** Serves one accepted connection; false when the listener was told to stop meanwhile. */
    bool serve(Descriptor connection);
    /** Waits for a decision on `launch`, withdrawing it when none comes; false when told to stop. */
    bool awaitDecision(Launch& launch, int connection);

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
