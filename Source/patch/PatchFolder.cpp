#include "patch/PatchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace
{
constexpr const char* PARENT_PREFIX = "patches-";
// mkdtemp folders of ours that vanish before we hold them (a starting player clearing stale ones
// at the same moment) are made again, a few times.
constexpr int MAKE_ATTEMPTS = 4;

/** Makes `path` (0700) unless it exists, then accepts it only as a real directory of this user's
    that nobody else may enter or change. */
bool isPrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) < 0 && errno != EEXIST)
        return false;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/** Unlinks what lies directly in the folder `fd` names (links themselves, never their targets;
    subfolders stay, so a folder holding one cannot be removed). */
void removeFilesIn(int fd)
{
    const int listing = ::dup(fd);
    if (listing < 0)
        return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr)
    {
        ::close(listing);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::string name = entry->d_name; name != "." && name != "..")
            names.push_back(std::move(name));
    ::closedir(dir);
    for (const auto& name : names)
        ::unlinkat(fd, name.c_str(), 0);
}

int openFolder(int atFd, const char* path)
{
    return ::openat(atFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool lockWithoutWaiting(int fd)
{
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR)
    {
    }
    return result == 0;
}
} // namespace

std::string PatchFolder::defaultParent()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/kelvane";
    return {};
}

std::string PatchFolder::defaultFallbackParent()
{
    const char* temporary = std::getenv("TMPDIR");
    if (temporary != nullptr && temporary[0] == '/')
        return temporary;
    return "/tmp";
}

PatchFolder::PatchFolder(std::string parentFolder, std::string fallbackFolder)
    : parent(std::move(parentFolder)), fallbackParent(std::move(fallbackFolder))
{
}

PatchFolder::~PatchFolder()
{
    remove();
}

std::string PatchFolder::stalePrefixIn(const std::string& where) const
{
    if (where == parent)
        return PARENT_PREFIX;
    return "kelvane-patches-" + std::to_string(::geteuid()) + "-";
}

juce::File PatchFolder::get()
{
    if (path.empty())
    {
        const bool made = (!parent.empty() && isPrivateFolder(parent) && makeIn(parent, PARENT_PREFIX)) ||
                          (!fallbackParent.empty() && makeIn(fallbackParent, stalePrefixIn(fallbackParent)));
        if (!made)
            return {};
    }
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

bool PatchFolder::makeIn(const std::string& where, const std::string& prefix)
{
    for (int attempt = 0; attempt < MAKE_ATTEMPTS; ++attempt)
    {
        std::string candidate = where + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(candidate.data()) == nullptr)
            return false;
        const int fd = openFolder(AT_FDCWD, candidate.c_str());
        if (fd < 0)
            continue; // removed as stale before we could hold it
        struct stat held, named;
        // Held by us, and still the folder of that name (a stale-folder sweep may have taken it between).
        if (lockWithoutWaiting(fd) && ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
            ::lstat(candidate.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
        {
            folderFd = fd;
            path = std::move(candidate);
            return true;
        }
        ::close(fd);
    }
    return false;
}

void PatchFolder::remove()
{
    if (folderFd < 0)
        return;
    removeFilesIn(folderFd);
    ::rmdir(path.c_str());
    ::close(folderFd);
    folderFd = -1;
    path.clear();
}

int PatchFolder::removeStaleFolders() const
{
    int removed = 0;
    for (const auto& where : {parent, fallbackParent})
    {
        if (where.empty())
            continue;
        const int whereFd = openFolder(AT_FDCWD, where.c_str());
        if (whereFd < 0)
            continue;
        const auto prefix = stalePrefixIn(where);
        std::vector<std::string> candidates;
        const int listing = ::dup(whereFd);
        if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr)
        {
            while (const dirent* entry = ::readdir(dir))
                if (std::string name = entry->d_name; name.compare(0, prefix.size(), prefix) == 0)
                    candidates.push_back(std::move(name));
            ::closedir(dir);
        }
        else if (listing >= 0)
        {
            ::close(listing);
        }
        for (const auto& name : candidates)
        {
            if (!path.empty() && where + "/" + name == path)
                continue;
            const int fd = openFolder(whereFd, name.c_str());
            if (fd < 0)
                continue;
            struct stat info;
            // Only our own folders, and only when no running player holds them.
            if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && lockWithoutWaiting(fd))
            {
                removeFilesIn(fd);
                if (::unlinkat(whereFd, name.c_str(), AT_REMOVEDIR) == 0)
                    ++removed;
            }
            ::close(fd);
        }
        ::close(whereFd);
    }
    return removed;
}

bool PatchFolder::writeFile(const juce::File& file, const void* bytes, size_t numBytes)
{
    const auto name = file.getFullPathName().toStdString();
    // O_NONBLOCK: a named pipe in the file's place fails at once instead of waiting for a reader.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info = {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    for (size_t written = 0; ok && written < numBytes;)
    {
        const auto result = ::write(fd, static_cast<const char*>(bytes) + written, numBytes - written);
        if (result < 0 && errno == EINTR)
            continue;
        ok = result > 0;
        written += ok ? static_cast<size_t>(result) : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        ::unlink(name.c_str()); // half a patch is no patch
    return ok;
}
