/*
 * Creates hidden sibling files named ".<target>.kelvane-<host>-<pid>-<8 hex digits>.part", parses
 * such names back, and deletes those left by processes of this host that no longer run. makeName
 * proposes a free name, create claims it atomically, and removeStale relies on parse and isRunning
 * to spare files of live processes.
 */
#include "export/TemporaryOutput.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* MARK = ".kelvane-";
constexpr const char* SUFFIX = ".part";

/** This host's name made safe for a file name (no '/' or '.'), at most 32 bytes. */
const juce::String& hostTag()
{
    static const juce::String tag = []
    {
        char name[256] = {};
        // The size minus one keeps a terminator even when gethostname truncates; a failure or an
        // empty name falls back to "host".
        if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0)
            return juce::String("host");
        return juce::String(name)
            .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")
            .substring(0, 32);
    }();
    return tag;
}

bool isRunning(int pid)
{
    // Signal 0 only probes the pid: EPERM means it exists under another user, so only ESRCH counts
    // as gone, and a pid of zero or less is never running.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}
} // namespace

juce::File TemporaryOutput::makeName(const juce::File& target)
{
    juce::Random random;
    for (;;)
    {
        const auto name = "." + target.getFileName() + MARK + hostTag() + "-" + juce::String(int(::getpid())) + "-" +
                          juce::String::toHexString(random.nextInt()).paddedLeft('0', 8) + SUFFIX;
        const auto candidate = target.getSiblingFile(name);
        if (!candidate.exists())
            return candidate;
    }
}

juce::File TemporaryOutput::create(const juce::File& target)
{
    // makeName's exists() check can race with another process; O_EXCL claims the name atomically.
    // EEXIST retries, up to 16 names; any other error (no folder, no permission) gives up at once
    // and returns an empty File.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = makeName(target);
        const int fd =
            ::open(candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool TemporaryOutput::parse(const juce::File& file, juce::String& host, int& pid)
{
    const auto name = file.getFileName();
    if (!name.startsWithChar('.') || !name.endsWith(SUFFIX))
        return false;
    // ".a.wav.kelvane-my-box-1234-00ab12cd.part" gives tail "my-box-1234-00ab12cd", random
    // "00ab12cd", rest "my-box-1234", pid "1234", host "my-box".
    const auto tail = name.fromLastOccurrenceOf(MARK, false, false).dropLastCharacters(int(strlen(SUFFIX)));
    if (tail.isEmpty() || tail.length() == name.length())
        return false;
    // "<host>-<pid>-<random>": the host may itself hold dashes, so read from the end.
    const auto random = tail.fromLastOccurrenceOf("-", false, false);
    const auto rest = tail.upToLastOccurrenceOf("-", false, false);
    const auto pidText = rest.fromLastOccurrenceOf("-", false, false);
    host = rest.upToLastOccurrenceOf("-", false, false);
    // rest == pidText means no dash precedes the pid, so there is no host; at most nine digits
    // keep the pid within int.
    if (random.length() != 8 || !random.containsOnly("0123456789abcdef") || pidText.isEmpty() || pidText.length() > 9 ||
        !pidText.containsOnly("0123456789") || host.isEmpty() || rest == pidText)
        return false;
    pid = pidText.getIntValue();
    return true;
}

int TemporaryOutput::removeStale(const juce::File& folder)
{
    int removed = 0;
    // Hidden files are included: without ignoreHiddenFiles the iterator lists them.
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*" + juce::String(SUFFIX), juce::File::findFiles))
    {
        const auto file = entry.getFile();
        juce::String host;
        int pid = 0;
        // Pids of other hosts cannot be probed, so only this host's files whose process is gone
        // are candidates.
        if (!parse(file, host, pid) || host != hostTag() || isRunning(pid))
            continue;
        struct stat info = {};
        // lstat does not follow links: only a regular file owned by this user is unlinked.
        if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        if (::unlink(file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
    }
    return removed;
}
