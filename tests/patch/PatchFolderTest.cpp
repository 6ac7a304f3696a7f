// The private folder of the patch files: where it is made, what it refuses to write through, and
// which folders a start clears.

#include "patch/PatchFolder.h"

#include "support/VgmWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{
using testing_support::TempFolder;

// lstat reports a symbolic link as itself rather than as its target; if the call fails, the zeroed
// struct makes every check below fail.
struct stat statOf(const juce::File& file)
{
    struct stat info = {};
    ::lstat(file.getFullPathName().toRawUTF8(), &info);
    return info;
}

bool isPrivateDirectory(const juce::File& folder)
{
    const auto info = statOf(folder);
    // The mask 07777 keeps the set-id and sticky bits, so the mode must be exactly 0700 with none
    // of them set.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

/** A player that made its folder, wrote a patch and was killed: nothing of ours ran at its end. */
juce::File folderOfAKilledPlayer(const std::string& parent, const std::string& fallback)
{
    // The child passes its folder path back through the pipe, because its memory is gone once it
    // exits.
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeEnds[0]);
        PatchFolder folder(parent, fallback);
        const auto path = folder.get().getFullPathName().toStdString();
        PatchFolder::writeFile(folder.get().getChildFile("Tune - YM1.dmp"), "x", 1);
        ::_exit(::write(pipeEnds[1], path.data(), path.size()) > 0 ? 0 : 1); // no destructor: as after SIGKILL
    }
    ::close(pipeEnds[1]);
    // A single read of up to 4096 bytes is taken as the whole path; an empty read yields an
    // invalid File.
    char buffer[4096];
    const auto length = ::read(pipeEnds[0], buffer, sizeof(buffer));
    ::close(pipeEnds[0]);
    // waitpid reaps the child, so the player is truly gone before its folder is judged stale.
    int status = 0;
    ::waitpid(child, &status, 0);
    return length > 0 ? juce::File(juce::String::fromUTF8(buffer, (int)length)) : juce::File();
}
} // namespace

TEST(PatchFolder, IsAFreshPrivateFolderPerProcessUnderTheRuntimeFolderAndGoesWhenRemoved)
{
    TempFolder temp;
    const auto parent = temp.file("run/kelvane");
    // The folder holding the parent is made 0700 here, while the parent itself is left for
    // PatchFolder to create.
    ASSERT_TRUE(temp.file("run").createDirectory());
    ::chmod(temp.file("run").getFullPathName().toRawUTF8(), 0700);

    juce::File made;
    {
        // The arguments are the preferred parent and the fallback used when that parent can't be
        // used.
        PatchFolder folder(parent.getFullPathName().toStdString(), temp.folder.getFullPathName().toStdString());
        made = folder.get();
        EXPECT_EQ(made.getParentDirectory(), parent);
        // The name carries this process's id and then a further part.
        EXPECT_TRUE(made.getFileName().startsWith("patches-" + juce::String(::getpid()) + "-")) << made.getFileName();
        // PatchFolder creates the missing parent itself, and makes it private.
        EXPECT_TRUE(isPrivateDirectory(parent));
        EXPECT_TRUE(isPrivateDirectory(made));
        EXPECT_EQ(folder.get(), made);

        // Another player of the same user gets a folder of its own.
        PatchFolder other(parent.getFullPathName().toStdString(), temp.folder.getFullPathName().toStdString());
        // Two folders in the same process still differ, so the part after the pid is not the pid
        // alone.
        EXPECT_NE(other.get(), made);

        ASSERT_TRUE(PatchFolder::writeFile(made.getChildFile("Tune - YM1.dmp"), "abc", 3));
        // Patch files are created with mode 0600, readable and writable only by their owner.
        EXPECT_EQ(statOf(made.getChildFile("Tune - YM1.dmp")).st_mode & 07777, 0600u);
        folder.remove();
        EXPECT_FALSE(made.exists());
        // After remove, get makes a new folder with a new name instead of bringing back the old
        // one.
        const auto fresh = folder.get();
        EXPECT_NE(fresh, made);
        // made tracks the latest folder, so the check after the scope sees whether the destructor
        // removed it.
        made = fresh;
    }
    EXPECT_FALSE(made.exists()) << "the folder stayed after its owner went";
}

TEST(PatchFolder, AParentOthersCouldTamperWithIsPassedOverForAFreshTemporaryFolder)
{
    // Three ways the preferred parent can be unfit: group bits on a real folder, a link to another
    // folder, or a plain file in its place.
    enum class Setup
    {
        groupBits,
        symbolicLink,
        regularFile
    };
    for (const auto setup : {Setup::groupBits, Setup::symbolicLink, Setup::regularFile})
    {
        SCOPED_TRACE((int)setup);
        TempFolder temp;
        const auto parent = temp.file("kelvane");
        const auto elsewhere = temp.file("elsewhere");
        elsewhere.createDirectory();
        ::chmod(elsewhere.getFullPathName().toRawUTF8(), 0700);
        const auto fallback = temp.file("tmp");
        fallback.createDirectory();
        switch (setup)
        {
        case Setup::groupBits:
            parent.createDirectory();
            ::chmod(parent.getFullPathName().toRawUTF8(), 0770);
            break;
        case Setup::symbolicLink:
            ASSERT_TRUE(elsewhere.createSymbolicLink(parent, false));
            break;
        case Setup::regularFile:
            parent.replaceWithText("x");
            break;
        }

        PatchFolder folder(parent.getFullPathName().toStdString(), fallback.getFullPathName().toStdString());
        const auto made = folder.get();
        EXPECT_EQ(made.getParentDirectory(), fallback);
        // In the fallback the name carries the effective user id after a fixed prefix, where a
        // folder under the runtime parent carries the pid.
        EXPECT_TRUE(made.getFileName().startsWith("kelvane-patches-" + juce::String(::geteuid()) + "-"));
        EXPECT_TRUE(isPrivateDirectory(made));
        // Nothing was created inside elsewhere, so no file went through the link.
        EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

TEST(PatchFolder, APlantedLinkOrFileNeverReceivesOurPatchAppendedOrThroughIt)
{
    TempFolder temp;
    const auto victim = temp.file("victim.txt");
    victim.replaceWithText("precious");
    const auto link = temp.file("Tune - YM1.repatch");
    // createSymbolicLink makes link, at the name a patch would take, point at victim.
    ASSERT_TRUE(victim.createSymbolicLink(link, false));
    // writeFile refuses to follow the link and returns false, and the victim's text is unchanged.
    EXPECT_FALSE(PatchFolder::writeFile(link, "patch", 5));
    EXPECT_EQ(victim.loadFileAsString(), "precious");
    EXPECT_TRUE(link.isSymbolicLink()) << "only files of ours are removed after a failed write";

    // A longer file of the name is replaced, not appended to.
    const auto planted = temp.file("Tune - YM2.repatch");
    planted.replaceWithText("an older and longer content");
    // The write truncates: the longer old text leaves no tail behind the five new bytes.
    ASSERT_TRUE(PatchFolder::writeFile(planted, "patch", 5));
    EXPECT_EQ(planted.loadFileAsString(), "patch");

    // A named pipe in its place fails at once rather than waiting for a reader.
    const auto pipe = temp.file("Tune - YM3.dmp");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // Were the fifo opened for writing in blocking mode, this call would hang until a reader came.
    EXPECT_FALSE(PatchFolder::writeFile(pipe, "patch", 5));
}

TEST(PatchFolder, AStartClearsTheFoldersOfPlayersThatAreGoneAndKeepsThoseOfRunningOnes)
{
    TempFolder temp;
    const auto run = temp.file("run");
    run.createDirectory();
    ::chmod(run.getFullPathName().toRawUTF8(), 0700);
    const auto parent = run.getChildFile("kelvane").getFullPathName().toStdString();
    const auto fallback = temp.file("tmp");
    fallback.createDirectory();
    const auto fallbackPath = fallback.getFullPathName().toStdString();

    // Each killed player leaves its folder and a patch file behind, since no cleanup ran in the
    // child.
    const auto killed = folderOfAKilledPlayer(parent, fallbackPath);
    ASSERT_TRUE(killed.getChildFile("Tune - YM1.dmp").existsAsFile());
    // The same, in the temporary folder (no usable runtime folder at the time).
    const auto killedInTmp = folderOfAKilledPlayer("", fallbackPath);
    ASSERT_TRUE(killedInTmp.isDirectory());
    // What is not ours by name stays, even when nobody holds it.
    const auto unrelated = fallback.getChildFile("kelvane-patchesX");
    unrelated.createDirectory();

    PatchFolder running(parent, fallbackPath);
    const auto runningFolder = running.get();
    PatchFolder::writeFile(runningFolder.getChildFile("Tune - YM2.dmp"), "x", 1);

    // running and starting both live in this process, whose pid is alive, so only the two
    // children's folders count as stale.
    PatchFolder starting(parent, fallbackPath);
    // removeStaleFolders returns how many folders it deleted: the two left by exited children, one
    // in each place.
    EXPECT_EQ(starting.removeStaleFolders(), 2);
    EXPECT_FALSE(killed.exists());
    EXPECT_FALSE(killedInTmp.exists());
    EXPECT_TRUE(runningFolder.getChildFile("Tune - YM2.dmp").existsAsFile());
    EXPECT_TRUE(unrelated.isDirectory());
    // A second sweep finds nothing left to remove.
    EXPECT_EQ(starting.removeStaleFolders(), 0);
}
