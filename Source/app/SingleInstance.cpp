/*
 * Lets only one instance of the player run per user: the first launch takes an exclusive flock on
 * a lock file in a private per-user directory, binds a Unix socket there and answers later
 * launches from a listener thread. A later launch finds the lock held, connects, sends its working
 * directory and arguments as NUL-terminated fields, shuts down writing and waits for a two-byte
 * answer. The listener hands each such launch to the LaunchHandler as a Launch and sends the
 * answer only when that launch is taken. A byte written to a pipe wakes every wait of the listener
 * so the destructor can join it.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace
{
using Clock = std::chrono::steady_clock;

// The pause between hand-over attempts while the running instance holds the lock but does not
// answer; the lock is tried before and after each pause.
constexpr auto CONNECT_RETRY_INTERVAL = std::chrono::milliseconds(20);
// Pending connections beyond this backlog make connect fail with EAGAIN, which isWorthRetrying
// treats as a reason to try again.
constexpr int LISTEN_BACKLOG = 8;
// Two bytes with no terminating NUL, so sizeof(ANSWER) is 2; it is sent only for a taken launch.
constexpr char ANSWER[] = {'O', 'K'};
// After a failed accept (out of descriptors, say) the connection stays pending and poll would
// report it again at once; the listener rests this long (ms) instead of spinning.
constexpr int ACCEPT_FAILURE_PAUSE_MS = 100;

// Reads errno when called, so callers use it straight after the failing call, before any other
// call can change errno.
std::string describeErrno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The six characters std::isspace accepts in the C locale, tested without depending on the locale
// or on char being signed.
bool isWhitespace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/** Milliseconds until the deadline for poll: rounded up (so a wait never ends early), never negative. */
int millisecondsUntil(Clock::time_point deadline)
{
    // Example: 1.2 ms left gives 2, so poll never wakes before the deadline; a passed deadline
    // gives a negative count, clamped to 0 so poll returns at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

enum class Readiness
{
    ready,
    timedOut,
    stopped,
    failed
};

/** Waits until `fd` has one of `events`, the stop pipe `wakeFd` (if any) is readable, or the deadline passes. */
Readiness waitFor(int fd, short events, int wakeFd, Clock::time_point deadline)
{
    // With wakeFd at -1 only the first entry is polled, since count is then 1.
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;)
    {
        const int result = poll(fds, count, millisecondsUntil(deadline));
        if (result < 0)
        {
            if (errno == EINTR)
                continue;
            return Readiness::failed;
        }
        // A stop request is checked first and wins over data that arrived at the same time; any
        // revents, including POLLERR or POLLHUP, counts, so an error or hang-up on `fd` shows up
        // as ready and the caller's send or recv then sees it.
        if (count == 2 && fds[1].revents != 0)
            return Readiness::stopped;
        if (fds[0].revents != 0)
            return Readiness::ready;
        // A poll that returned with nothing set loops again until the deadline has really passed.
        if (Clock::now() >= deadline)
            return Readiness::timedOut;
    }
}

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as sun_path is refused; the
    // memcpy copies size() + 1 bytes to include it.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string currentDirectory()
{
    // getcwd with a null buffer allocates the result, freed here; on failure an empty working
    // directory is sent.
    const std::unique_ptr<char, decltype(&std::free)> path(getcwd(nullptr, 0), &std::free);
    return path != nullptr ? std::string(path.get()) : std::string();
}

// Example: "/home/u" with {"a.vgm", ""} gives "/home/u\0a.vgm\0\0"; every field ends in NUL, so
// empty arguments survive and a message is never empty.
std::string encodeMessage(const std::string& workingDirectory, const std::vector<std::string>& arguments)
{
    std::string message = workingDirectory;
    message.push_back('\0');
    for (const auto& argument : arguments)
    {
        message += argument;
        message.push_back('\0');
    }
    return message;
}

/** Splits a message into the working directory and the arguments; false when it is not NUL-terminated. */
bool decodeMessage(const std::string& message, std::string& workingDirectory, std::vector<std::string>& arguments)
{
    // Every encoded field ends in NUL, so a message without a final NUL is truncated or foreign
    // and is rejected.
    if (message.empty() || message.back() != '\0')
        return false;
    std::vector<std::string> fields;
    // Trace of "/d\0x\0": find gives 2, field "/d", start 3; find gives 4, field "x", start 5
    // equals the size and the loop ends. The final NUL means find never returns npos, and at least
    // one field exists for front().
    for (std::size_t start = 0; start < message.size();)
    {
        const auto end = message.find('\0', start);
        fields.emplace_back(message, start, end - start);
        start = end + 1;
    }
    workingDirectory = std::move(fields.front());
    arguments.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    return true;
}

/** Whether connect may succeed on a later try: no socket yet, nobody listening yet, or a full backlog. */
bool isWorthRetrying(int error)
{
    // Any other error, such as a permission refused, ends the hand-over as failed instead of
    // retrying.
    return error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
}
} // namespace

// ---- Descriptor ----------------------------------------------------------------------------------

SingleInstance::Descriptor& SingleInstance::Descriptor::operator=(Descriptor&& other) noexcept
{
    // Takes over the other descriptor, closing the one held before; the other is left at -1.
    if (this != &other)
        reset(other.release());
    return *this;
}

// Gives up ownership without closing; the caller now owns the returned descriptor.
int SingleInstance::Descriptor::release() noexcept
{
    return std::exchange(fd, -1);
}

// Closes the current descriptor if there is one; -1 stands for none.
void SingleInstance::Descriptor::reset(int newFd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = newFd;
}

// ---- SingleInstance ------------------------------------------------------------------------------

std::string SingleInstance::defaultDirectory()
{
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise a /tmp directory named by the effective
    // user id, which preparePrivateDirectory then checks for owner and permissions.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/kelvane";
    return "/tmp/kelvane-" + std::to_string(geteuid());
}

// Nothing is created on disk until start().
SingleInstance::SingleInstance(std::string directoryToUse) : directory(std::move(directoryToUse)) {}

// The listener thread uses the socket, the pipe and the handler, so it is joined before those
// members go; the lock is released last.
SingleInstance::~SingleInstance()
{
    stopListening();
    lockFile.reset();
}

void SingleInstance::stopListening()
{
    // Joinable only in a first instance whose listener thread started.
    if (listener.joinable())
    {
        // The byte is never read, so the pipe stays readable and wakes the listener whichever poll
        // it is in: listen, serve or awaitDecision.
        const char stop = 1;
        while (::write(wakeWriter.get(), &stop, 1) < 0 && errno == EINTR)
        {
        }
        listener.join();
    }
    // The socket goes while the lock is still held, so it can never be a newer first instance's.
    if (listeningSocket.isValid())
    {
        ::unlink(socketPath().c_str());
        listeningSocket.reset();
    }
}

// ---- Launch --------------------------------------------------------------------------------------

SingleInstance::Launch::Launch(std::string directory, std::vector<std::string> launchArguments)
    : workingDirectory(std::move(directory)), arguments(std::move(launchArguments)),
      decided(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

bool SingleInstance::Launch::decide(State decision)
{
    auto expected = State::waiting;
    if (!state.compare_exchange_strong(expected, decision))
        return false;
    // compare_exchange lets exactly one decision win between the handler's thread and the
    // listener's withdrawal; any later call returns false and changes nothing. A withdrawal comes
    // from the listener itself and needs no wake-up.
    if (decision != State::withdrawn && decided.isValid())
    {
        const std::uint64_t one = 1;
        // Adds one to the eventfd counter, which makes awaitDecision's poll report fds[0]
        // readable.
        while (::write(decided.get(), &one, sizeof(one)) < 0 && errno == EINTR)
        {
        }
    }
    return decision == State::taken;
}

SingleInstance::Outcome SingleInstance::start(const std::vector<std::string>& arguments, LaunchHandler onAnotherLaunch,
                                              std::chrono::milliseconds answerTimeout)
{
    // start runs once per object; a second call fails without touching the lock or the socket.
    if (started)
        return fail(Outcome::unavailable, "already started");
    started = true;

    sockaddr_un address;
    // The path length is checked before the directory is created, so a too-long path leaves
    // nothing behind.
    if (!makeAddress(socketPath(), address))
        return fail(Outcome::unavailable, "socket path too long (" + std::to_string(socketPath().size()) +
                                              " bytes, at most " + std::to_string(sizeof(address.sun_path) - 1) +
                                              "): " + socketPath());
    if (!prepareDirectory())
        return Outcome::unavailable;

    // O_NOFOLLOW refuses a symbolic link in place of the lock file; the file is readable and
    // writable by its owner only.
    lockFile.reset(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFile.isValid())
        return fail(Outcome::unavailable, describeErrno("cannot open " + lockPath()));

    int result;
    while ((result = ::flock(lockFile.get(), LOCK_EX | LOCK_NB)) < 0 && errno == EINTR)
    {
    }
    if (result == 0)
        return becomeFirst(std::move(onAnotherLaunch));
    // EWOULDBLOCK means another instance holds the lock; any other error closes the lock file and
    // gives up.
    if (errno != EWOULDBLOCK)
    {
        const auto outcome = fail(Outcome::unavailable, describeErrno("cannot lock " + lockPath()));
        lockFile.reset();
        return outcome;
    }
    // Another instance holds the lock; ours stays open to take over should that one quit meanwhile.
    return handOver(arguments, std::move(onAnotherLaunch), answerTimeout);
}

// Uses the lock file that start left open, so it succeeds once the holder closes its own or exits.
bool SingleInstance::tryLock()
{
    int result;
    while ((result = ::flock(lockFile.get(), LOCK_EX | LOCK_NB)) < 0 && errno == EINTR)
    {
    }
    return result == 0;
}

bool SingleInstance::preparePrivateDirectory(const std::string& directory, std::string& reason)
{
    // An existing directory (EEXIST) is accepted and then checked like a new one.
    if (::mkdir(directory.c_str(), 0700) < 0 && errno != EEXIST)
    {
        reason = describeErrno("cannot create " + directory);
        return false;
    }
    // lstat: a symbolic link planted in a shared /tmp must not lead the socket somewhere else.
    struct stat info;
    if (::lstat(directory.c_str(), &info) < 0)
        reason = describeErrno("cannot inspect " + directory);
    else if (!S_ISDIR(info.st_mode))
        reason = directory + " is not a directory";
    else if (info.st_uid != ::geteuid())
        reason = directory + " belongs to another user";
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        reason = directory + " is open to other users";
    else
        return true;
    return false;
}

bool SingleInstance::prepareDirectory()
{
    std::string reason;
    if (preparePrivateDirectory(directory, reason))
        return true;
    fail(Outcome::unavailable, reason);
    return false;
}

SingleInstance::Outcome SingleInstance::becomeFirst(LaunchHandler onAnotherLaunch)
{
    // Anything failing from here on releases the lock, so that later launches run on their own
    // rather than wait for a listener that will never be there.
    const auto giveUp = [this](const std::string& what)
    {
        const auto outcome = fail(Outcome::unavailable, describeErrno(what));
        if (listeningSocket.isValid())
        {
            ::unlink(socketPath().c_str());
            listeningSocket.reset();
        }
        wakeReader.reset();
        wakeWriter.reset();
        lockFile.reset();
        return outcome;
    };

    sockaddr_un address;
    // The result is not checked again: start already refused a path that does not fit.
    makeAddress(socketPath(), address);
    // A socket file left by an instance that died; nobody else can be using it while we hold the lock.
    if (::unlink(socketPath().c_str()) < 0 && errno != ENOENT)
        return giveUp("cannot remove the old " + socketPath());

    // Non-blocking, so an accept after poll finds a vanished connection as EAGAIN instead of
    // blocking the listener away from the stop pipe.
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isValid())
        return giveUp("cannot create a socket");
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0)
        return giveUp("cannot bind " + socketPath());
    // Moved into the member before listen so that giveUp also unlinks the socket file just bound.
    listeningSocket = std::move(socket);
    if (::listen(listeningSocket.get(), LISTEN_BACKLOG) < 0)
        return giveUp("cannot listen on " + socketPath());

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) < 0)
        return giveUp("cannot create a pipe");
    wakeReader.reset(pipeEnds[0]);
    wakeWriter.reset(pipeEnds[1]);

    // Set before the thread starts; the thread's start sees it without further synchronization.
    launchHandler = std::move(onAnotherLaunch);
    try
    {
        listener = std::thread([this] { listen(); });
        ::pthread_setname_np(listener.native_handle(), listenerThreadName);
    }
    catch (const std::system_error& e)
    {
        // std::thread reports a failed start with system_error; its code is put into errno so
        // giveUp's message names it.
        errno = e.code().value();
        return giveUp("cannot start the listener thread");
    }
    return Outcome::first;
}

SingleInstance::Outcome SingleInstance::handOver(const std::vector<std::string>& arguments,
                                                 LaunchHandler onAnotherLaunch, std::chrono::milliseconds answerTimeout)
{
    // One deadline covers every attempt, the sleeps and the wait for the answer.
    const auto deadline = Clock::now() + answerTimeout;
    const auto message = encodeMessage(currentDirectory(), arguments);
    // The listener drops anything longer than maxMessageBytes, so such a command line is not even
    // sent.
    if (message.size() > maxMessageBytes)
        return fail(Outcome::noAnswer, "command line too long to hand over (" + std::to_string(message.size()) +
                                           " bytes, at most " + std::to_string(maxMessageBytes) + ")");

    // The running instance may hold the lock but not listen yet (starting) or any more (quitting),
    // or may turn this launch away while it quits: try again until it answers or has gone.
    for (;;)
    {
        switch (tryHandOver(message, deadline))
        {
        case Attempt::answered:
            lockFile.reset();
            return Outcome::handedOver;
        case Attempt::failed:
            lockFile.reset();
            return Outcome::noAnswer;
        case Attempt::unanswered:
            break;
        }
        // The running instance may have quit meanwhile; taking the lock makes this launch the
        // first with its own handler.
        if (tryLock())
            return becomeFirst(std::move(onAnotherLaunch));
        // Example: with 15 ms left the 20 ms pause would end past the deadline, so the hand-over
        // gives up now.
        if (Clock::now() + CONNECT_RETRY_INTERVAL >= deadline)
        {
            lockFile.reset();
            return Outcome::noAnswer;
        }
        std::this_thread::sleep_for(CONNECT_RETRY_INTERVAL);
        if (tryLock())
            return becomeFirst(std::move(onAnotherLaunch));
    }
}

SingleInstance::Attempt SingleInstance::tryHandOver(const std::string& message, Clock::time_point deadline)
{
    const auto unanswered = [this](std::string reason)
    {
        fail(Outcome::noAnswer, std::move(reason));
        return Attempt::unanswered;
    };
    const auto failed = [this](std::string reason)
    {
        fail(Outcome::noAnswer, std::move(reason));
        return Attempt::failed;
    };

    sockaddr_un address;
    makeAddress(socketPath(), address);
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isValid())
        return failed(describeErrno("cannot create a socket"));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0)
    {
        if (errno == EINPROGRESS)
        {
            int socketError = 0;
            socklen_t length = sizeof(socketError);
            // On success errno is set to 0 so the check below passes; otherwise it holds the
            // socket's error or ETIMEDOUT, which is not retried.
            if (waitFor(socket.get(), POLLOUT, -1, deadline) == Readiness::ready &&
                ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &socketError, &length) == 0 && socketError == 0)
                errno = 0;
            else
                errno = socketError != 0 ? socketError : ETIMEDOUT;
        }
        if (errno != 0)
        {
            const auto reason = describeErrno("the running instance does not listen on " + socketPath());
            return isWorthRetrying(errno) ? unanswered(reason) : failed(reason);
        }
    }

    for (std::size_t sent = 0; sent < message.size();)
    {
        if (waitFor(socket.get(), POLLOUT, -1, deadline) != Readiness::ready)
            return failed("the running instance does not take the command line");
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end this
        // process; partial sends continue from `sent`.
        const auto result = ::send(socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (result < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            // It stopped listening while the message was on its way (quitting): worth another try.
            return unanswered(describeErrno("the running instance dropped the command line"));
        }
        sent += static_cast<std::size_t>(result);
    }
    ::shutdown(socket.get(), SHUT_WR);

    std::string answer;
    while (answer.size() < sizeof(ANSWER))
    {
        if (waitFor(socket.get(), POLLIN, -1, deadline) != Readiness::ready)
            return failed("the running instance did not answer in time");
        char buffer[sizeof(ANSWER)];
        // Asks only for the bytes still missing, so nothing past the answer is read.
        const auto result = ::recv(socket.get(), buffer, sizeof(ANSWER) - answer.size(), 0);
        if (result < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A close without answer, as when the launch was refused or withdrawn or the instance
        // quit, leads to another try or to taking the lock.
        if (result <= 0)
            return unanswered("the running instance closed the connection without answering");
        answer.append(buffer, static_cast<std::size_t>(result));
    }
    if (answer.compare(0, answer.size(), ANSWER, sizeof(ANSWER)) != 0)
        return failed("the running instance gave an unexpected answer");
    return Attempt::answered;
}

SingleInstance::Outcome SingleInstance::fail(Outcome outcome, std::string reason)
{
    // Also called for attempts that are then retried, so `error` holds the reason of the last
    // attempt.
    error = std::move(reason);
    return outcome;
}

void SingleInstance::listen()
{
    for (;;)
    {
        pollfd fds[2] = {{listeningSocket.get(), POLLIN, 0}, {wakeReader.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop pipe is checked before the socket, so a pending connection never delays
        // stopping.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;

        Descriptor connection(::accept4(listeningSocket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.isValid())
        {
            // EINTR retries at once; other failures rest up to the pause, watching only the stop
            // pipe, and leave the loop if it fires.
            if (errno != EINTR && ::poll(&fds[1], 1, ACCEPT_FAILURE_PAUSE_MS) > 0)
                return;
            continue;
        }
        if (!serve(std::move(connection)))
            return;
    }
}

// Returns false only when the stop pipe fired; dropped or refused connections return true so the
// listener goes on.
bool SingleInstance::serve(Descriptor connection)
{
    // Only this user's own launches may open files in this instance.
    ucred peer{};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED gives the connecting process's user id; other users' connections are closed with
    // no answer.
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0 || peer.uid != ::geteuid())
        return true;

    // The time limit keeps one stalled sender from holding the listener, which serves connections
    // one at a time.
    const auto deadline = Clock::now() + messageTimeLimit;
    std::string message;
    for (;;)
    {
        const auto readiness = waitFor(connection.get(), POLLIN, wakeReader.get(), deadline);
        if (readiness == Readiness::stopped)
            return false;
        if (readiness != Readiness::ready)
            return true;
        char chunk[4096];
        const auto result = ::recv(connection.get(), chunk, sizeof(chunk), 0);
        if (result < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return true;
        }
        if (result == 0)
            break; // the sender shut down writing: the message is complete
        // A message over the limit is dropped whole, as is one that is not complete by the
        // deadline.
        if (message.size() + static_cast<std::size_t>(result) > maxMessageBytes)
            return true;
        message.append(chunk, static_cast<std::size_t>(result));
    }

    std::string workingDirectory;
    std::vector<std::string> arguments;
    if (!decodeMessage(message, workingDirectory, arguments) || !launchHandler)
        return true;
    // Shared so the Launch outlives this function if the handler keeps it and decides later on
    // another thread.
    auto launch = std::make_shared<Launch>(std::move(workingDirectory), std::move(arguments));
    if (!launch->decided.isValid())
        return true;
    try
    {
        launchHandler(launch);
    }
    catch (...)
    {
        launch->refuse(); // a failing handler costs this one launch, not the listener
    }
    // Blocks until the handler decides, the launcher hangs up, the stop byte arrives or
    // decisionTimeLimit passes.
    const bool keepListening = awaitDecision(*launch, connection.get());
    // Two bytes always fit in an empty socket buffer.
    if (launch->state == Launch::State::taken)
        ::send(connection.get(), ANSWER, sizeof(ANSWER), MSG_NOSIGNAL);
    return keepListening;
}

bool SingleInstance::awaitDecision(Launch& launch, int connection)
{
    // The connection polled for no events still reports the launcher hanging up (POLLHUP).
    pollfd fds[3] = {{launch.decided.get(), POLLIN, 0}, {connection, 0, 0}, {wakeReader.get(), POLLIN, 0}};
    const auto deadline = Clock::now() + decisionTimeLimit;
    for (;;)
    {
        const int result = ::poll(fds, 3, millisecondsUntil(deadline));
        if (result < 0 && errno == EINTR)
            continue;
        // The decision is checked first, so one made together with a hang-up or stop still counts.
        if (fds[0].revents != 0)
            return true;
        // Whatever ends the wait withdraws the launch, unless it was decided at the same moment.
        const bool stopped = result > 0 && fds[2].revents != 0;
        if (result < 0 || stopped || fds[1].revents != 0 || Clock::now() >= deadline)
        {
            // If the handler decided first, this withdrawal loses the exchange and the state stays
            // taken, so serve still sends the answer.
            launch.decide(Launch::State::withdrawn);
            return !stopped;
        }
    }
}

// Joins arguments with spaces, quoting those that contain a space unless they already start with a
// quote after leading whitespace. Example: {"a b", "c"} gives "\"a b\" c"; "x y\"" gives "\"x
// y\"", only the opening quote added. Only the space character triggers quoting; the result is
// trimmed, and all-whitespace input gives an empty string.
std::string joinCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const auto& argument : arguments)
    {
        const auto firstVisible = std::find_if_not(argument.begin(), argument.end(), isWhitespace);
        const bool startsQuoted = firstVisible != argument.end() && (*firstVisible == '"' || *firstVisible == '\'');
        if (argument.find(' ') != std::string::npos && !startsQuoted)
        {
            line += '"';
            line += argument;
            if (argument.back() != '"')
                line += '"';
        }
        else
        {
            line += argument;
        }
        line += ' ';
    }
    const auto first = std::find_if_not(line.begin(), line.end(), isWhitespace);
    const auto last = std::find_if_not(line.rbegin(), line.rend(), isWhitespace).base();
    return first < last ? std::string(first, last) : std::string();
}
