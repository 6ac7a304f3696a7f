#pragma once

#include <juce_core/juce_core.h>

#include <string>

/**
    The folder this process writes its patch files into, which only this user can enter.

    It is made fresh for each process, with mkdtemp (so 0700 and a new name every time):
    `$XDG_RUNTIME_DIR/kelvane/patches-<pid>-XXXXXX` when that parent is (or can be made) a private
    folder (a real directory, owned by this user, no group or other bits), else
    `<temporary folder>/kelvane-patches-<uid>-<pid>-XXXXXX`. The process holds an flock on its
    folder for as long as it runs: the kernel drops it when the process dies, however it dies, so
    a folder nobody holds belongs to a player that is gone, and the next start removes it.

    Files go in with O_CREAT | O_TRUNC | O_NOFOLLOW (never appended to, never through a symbolic
    link). Removing a folder removes the files directly in it, never following links, and leaves a
    folder that holds anything else.

    Message thread only (one object per process, owned by the AppController).
*/
class PatchFolder
{
public:
    /** `$XDG_RUNTIME_DIR/kelvane` when that variable holds an absolute path, else empty. */
    static std::string defaultParent();
    /** `$TMPDIR` when absolute, else /tmp: where a private folder is made when the parent is unusable. */
    static std::string defaultFallbackParent();

    explicit PatchFolder(std::string parent = defaultParent(), std::string fallbackParent = defaultFallbackParent());
    /** Removes the folder and its files. */
    ~PatchFolder();

    PatchFolder(const PatchFolder&) = delete;
    PatchFolder& operator=(const PatchFolder&) = delete;

    /** The folder, made on first use; juce::File() when no private folder can be made. */
    juce::File get();

    /** Removes the folder and its files now; a later `get` makes a fresh one. */
    void remove();

    /** Removes the patch folders of players that no longer run (nobody holds their flock), in the
        parent and the fallback parent; folders of running players stay. Returns how many went. */
    int removeStaleFolders() const;

    /** Writes `bytes` as the whole content of `file` (created 0600 or truncated, never through a
        symbolic link); false, with the file removed where it was ours, when anything fails. */
    static bool writeFile(const juce::File& file, const void* bytes, size_t numBytes);

private:
    bool makeIn(const std::string& where, const std::string& prefix);
    std::string stalePrefixIn(const std::string& where) const;

    const std::string parent, fallbackParent;
    std::string path;  // empty until made
    int folderFd = -1; // open while the folder exists, holding its flock
};
