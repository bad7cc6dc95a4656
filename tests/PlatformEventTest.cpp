// Named events off Windows: kinds, names, users and processes.
#include "PlatformCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// The pid keeps parallel test runs apart. It is the pid of the calling process, so a name shared
// with a child has to be built before the fork.
std::string UniqueName(const char* what)
{
    return std::string("Local\\vudav_test_") + what + "_" + std::to_string(getpid());
}

// A private runtime directory set as $XDG_RUNTIME_DIR for one test, and the
// file an event of a name has in it.
struct RuntimeDirectory
{
    // mkdtemp creates the directory with mode 0700, which is what makes it acceptable as a private
    // one. It fills in the X characters in place, so the template has to be a writable array.
    RuntimeDirectory()
    {
        char name[] = "/tmp/vudav-runtime-XXXXXX";
        path = mkdtemp(name);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    // Unsets the variable instead of restoring an earlier value, so two of these cannot be nested.
    // rmdir removes only an empty directory, so events in it have to be closed before this runs.
    ~RuntimeDirectory()
    {
        unsetenv("XDG_RUNTIME_DIR");
        rmdir(path.c_str());
    }
    // The inode number identifies the pid namespace. Pids are unique only within one, so event
    // files carry it in their names; "0" is used when /proc cannot be read.
    static std::string PidNamespace()
    {
        struct stat info;
        return stat("/proc/self/ns/pid", &info) == 0 ? std::to_string(info.st_ino) : "0";
    }
    // The file of the event name in directory.
    static std::string File(const std::string& directory, const std::string& name)
    {
        // The name has to begin with Local\, whose six characters are dropped. In namespace 77,
        // Local\vudav_test_mode_42 becomes vudav_event.77.vudav_test_mode_42. This has to follow
        // the naming of the event code, or the tests look at the wrong file.
        return directory + "/vudav_event." + PidNamespace() + "." +
               name.substr(std::string("Local\\").size());
    }
    std::string File(const std::string& name) const { return File(path, name); }
    std::string path;
};

// Lines of /proc/self/maps that map path.
int MappingsOf(const std::string& path)
{
    // Each line of the maps file ends with the mapped path, so the end of the line is compared. A
    // mapping whose file was unlinked ends in " (deleted)" and is not counted.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
    {
        count += line.size() >= path.size() &&
                 line.compare(line.size() - path.size(), path.size(), path) == 0;
    }
    return count;
}

// Writes an event block as a process of creatorPid that started at
// creatorStart left it: manual reset, signalled.
bool WriteBlock(const std::string& path, std::int32_t creatorPid, std::uint64_t creatorStart)
{
    // Has to match the block that the event code maps, field for field. Four 32-bit fields put
    // creatorStart at offset 16 without padding, for 24 bytes in all.
    struct
    {
        std::uint32_t magic, signalled, manualReset;
        std::int32_t creatorPid;
        std::uint64_t creatorStart;
    } block = {0x56455654, 1, 1, creatorPid, creatorStart};
    // O_EXCL makes this fail on an existing file instead of overwriting it. Mode 0600 matters
    // because a block that others may write is refused when opened.
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    // A short write counts as a failure, so no test goes on with half a block.
    const bool written = fd >= 0 && write(fd, &block, sizeof block) == ssize_t(sizeof block);
    if (fd >= 0)
    {
        close(fd);
    }
    return written;
}

// Runs body in a child process; true when it returned true there.
bool InOtherProcess(const std::function<bool()>& body)
{
    // The child gets a copy of this process's memory, environment and open handles. What it
    // changes there is not seen here, so the exit status is the only result that comes back.
    const pid_t child = fork();
    if (child == 0)
    {
        // body has returned by now, so its local objects are already destroyed. _exit then skips
        // the exit handlers and the flushing of output buffers copied from the parent.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // A child killed by a signal did not exit normally, so a crash counts as false.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// In another process: creates name, signalled, checks it as that process's
// own cancel test would, and dies without closing it, so the name stays.
bool MadeByAnotherProcess(const std::string& name)
{
    return InOtherProcess(
        [&name]
        {
            // Manual reset and initially signalled: a later wait that succeeds at once shows that
            // this very block was found.
            HANDLE made = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
            HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
            return made != nullptr && opened != nullptr;
        });
}

// Makes inotify_init1 fail with ENOSYS in this process and its children, as
// on a system without inotify.
bool WithoutInotify()
{
    // Loads the system call number and compares it. On a match the next instruction returns
    // ENOSYS; otherwise one instruction is skipped and the call is allowed.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    // An unprivileged process may install a filter only after setting no-new-privileges. A filter
    // cannot be removed again, so this is meant for child processes only.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs body here, where the event directory is watched, then in a child
// process without inotify, where every open looks at the directory again.
void WithAndWithoutWatch(const std::function<void()>& body)
{
    {
        SCOPED_TRACE("directory watched");
        body();
    }
    // Tries the filter in a child that is then thrown away. Where it cannot be installed, the
    // second half is skipped instead of reported as a failure.
    if (!InOtherProcess(&WithoutInotify))
    {
        GTEST_SKIP() << "no seccomp filters here: the case without inotify is not run";
    }
    SCOPED_TRACE("without inotify");
    EXPECT_TRUE(InOtherProcess(
        [&body]
        {
            // Installed before body runs, so that inotify_init1 fails throughout it.
            if (!WithoutInotify())
            {
                return false;
            }
            body();
            // Failures recorded in the child are lost when it exits, so they are turned into its
            // result. The child also inherits failures recorded before the fork, so a failure in
            // the watched run makes this one fail too.
            return !::testing::Test::HasFailure();
        }));
}

// Creating name gives a new event, not the stale one there, and closing it
// removes the name.
void ExpectCreatedAfresh(const std::string& name)
{
    // Asks for an event that is not signalled, while the stale blocks in these tests are. The
    // timeout below therefore proves that the old state is gone.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    // Opening the existing event would also give a valid handle, but with ERROR_ALREADY_EXISTS, so
    // the error code is what tells the two apart.
    EXPECT_EQ(ERROR_SUCCESS, GetLastError()) << "taken over, not opened as it was";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(event);
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()))
        << "the new creator removes the name";
}

// The second argument selects manual reset, the third the initial state. Two waits in a row
// succeed because waiting does not clear such an event.
TEST(NamedEventTest, ManualResetStaysSignalledUntilReset)
{
    const std::string name = UniqueName("manual");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_TRUE(ResetEvent(event));
    // A short real timeout, so that the timed wait is covered as well as the immediate poll.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 10));
    EXPECT_TRUE(CloseHandle(event));
}

// The state belongs to the event and not to the handle: the wait through opened uses up the
// signal, so the wait through event times out.
TEST(NamedEventTest, AutoResetIsConsumedByOneWait)
{
    const std::string name = UniqueName("auto");
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(nullptr, event);
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0)) << "initially signalled";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(opened);
    CloseHandle(event);
}

TEST(NamedEventTest, OpenFindsOnlyExistingEventsOfThatName)
{
    const std::string name = UniqueName("lifetime");
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    // Asks for auto reset and a signalled start, the opposite of the existing event. Both
    // arguments are ignored: the handle is valid and the event keeps its kind and state.
    HANDLE again = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(again, 0)) << "the existing event is kept as it is";
    // Setting the event through one handle is seen through the other, so both refer to the same
    // event.
    SetEvent(again);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    CloseHandle(again);
    CloseHandle(event);
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()))
        << "closing the creator removes the name";
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, UniqueName("other").c_str()));
}

TEST(NamedEventTest, SharedMemoryIsPrivateToTheUser)
{
    const std::string name = UniqueName("mode");
    // Has to exist before the event is created, because it sets the variable that decides where
    // the file goes.
    RuntimeDirectory runtime;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    const std::string path = runtime.File(name);
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info)) << path;
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_EQ(geteuid(), info.st_uid);

    // A block that others may write is refused.
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    // A refused block gives a different error from a missing one, so a caller can tell the two
    // apart.
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(event);
}

// Follows the choice of directory: $XDG_RUNTIME_DIR while it is private to the user, otherwise a
// directory per user under /dev/shm.
TEST(NamedEventTest, EventsLiveInAPrivateDirectoryOfTheUser)
{
    const std::string name = UniqueName("where");
    const std::string fallback = "/dev/shm/vudav-" + std::to_string(geteuid());
    // The file name with its leading slash, ready to be appended to the fallback directory.
    const std::string plain = "/vudav_event." + RuntimeDirectory::PidNamespace() + "." +
                              name.substr(std::string("Local\\").size());
    struct stat info;
    {
        RuntimeDirectory runtime;
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(0, stat(runtime.File(name).c_str(), &info)) << "in $XDG_RUNTIME_DIR";
        EXPECT_NE(0, stat((fallback + plain).c_str(), &info));
        CloseHandle(event);
        EXPECT_NE(0, stat(runtime.File(name).c_str(), &info)) << "removed by its creator";

        // A runtime directory that others may enter is not used.
        ASSERT_EQ(0, chmod(runtime.path.c_str(), 0755));
        // The same name is created again under the new mode, so the mode alone moves the file to
        // the fallback.
        event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(nullptr, event);
        EXPECT_NE(0, stat(runtime.File(name).c_str(), &info));
        EXPECT_EQ(0, stat((fallback + plain).c_str(), &info)) << "in " << fallback;
        CloseHandle(event);
    }
    // lstat does not follow links, so a symbolic link under this name would fail the directory
    // check. The directory stays in place after its events are closed.
    ASSERT_EQ(0, lstat(fallback.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(0700u, info.st_mode & 0777u);
    EXPECT_EQ(geteuid(), info.st_uid);
}

// Handles to one event share a single mapping, while every open still examines the file by its
// name.
TEST(NamedEventTest, OneMappingPerBlockWhateverTheHandles)
{
    const std::string name = UniqueName("mapped");
    RuntimeDirectory runtime;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    HANDLE opened[20];
    for (HANDLE& h : opened)
    {
        h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        ASSERT_NE(nullptr, h);
    }
    EXPECT_EQ(1, MappingsOf(runtime.File(name)));
    // Any of the twenty handles would do, since they all act on the same block.
    SetEvent(opened[7]);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    for (HANDLE h : opened)
    {
        CloseHandle(h);
    }
    // Every open still checks the name: gone, or opened to others, it is
    // refused although the block is mapped.
    ASSERT_EQ(0, chmod(runtime.File(name).c_str(), 0660));
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    // Once the name is gone the open fails as not found, even though event still has the block
    // mapped.
    ASSERT_EQ(0, unlink(runtime.File(name).c_str()));
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    CloseHandle(event);
    EXPECT_EQ(0, MappingsOf(runtime.File(name)));
}

TEST(NamedEventTest, BlockOfAnEarlierProcessWithThisPidIsTakenOver)
{
    // What a process that had this pid before (in another life of the pid
    // namespace) left behind: signalled, with another start time.
    const std::string name = UniqueName("reused");
    RuntimeDirectory runtime;
    // The pid in the block is that of a living process, this one, so the pid alone would make the
    // block look current. Only the start time shows that another process wrote it.
    ASSERT_TRUE(WriteBlock(runtime.File(name), getpid(), 1));

    ExpectCreatedAfresh(name);
}

TEST(NamedEventTest, BlockOfAnEarlierProcessWithThisPidIsNotOpened)
{
    // Left signalled by a process killed before it removed it: a plug-in of
    // this process that opens its cancel event by pid must not find it.
    WithAndWithoutWatch(
        []
        {
            const std::string name = UniqueName("earlier");
            RuntimeDirectory runtime;
            ASSERT_TRUE(WriteBlock(runtime.File(name), getpid(), 1));
            // An open treats such a block as missing, whereas creating the name replaces it.
            EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
            // Once this process creates it, the name is its own event.
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
            ASSERT_NE(nullptr, event);
            HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
            ASSERT_NE(nullptr, opened) << "this process's own event";
            // The leftover block was signalled, so a timeout shows that the open found the new
            // event.
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(opened, 0));
            CloseHandle(opened);
            CloseHandle(event);
        });
}

TEST(NamedEventTest, AnotherProcessSignalsByName)
{
    const std::string name = UniqueName("process");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    // The name was built before the fork, so parent and child use the same one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The right to modify the state is enough for SetEvent; the child does not ask for more.
        HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
        const bool ok = opened != nullptr && SetEvent(opened);
        CloseHandle(opened);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child first guarantees that its SetEvent is done, so the check below can
    // poll with a timeout of 0.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    CloseHandle(event);
}

TEST(NamedEventTest, EventOfADeadCreatorIsTakenOver)
{
    const std::string name = UniqueName("stale");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Dies without closing: the name stays behind, signalled.
        _exit(CreateEventA(nullptr, TRUE, TRUE, name.c_str()) != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));
    // The block of a dead creator with another pid can still be opened; only creating the name
    // takes it over. A leftover block under this process's own pid is not opened at all.
    HANDLE stale = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(nullptr, stale) << "left behind";
    CloseHandle(stale);

    ExpectCreatedAfresh(name);
}

// Whatever this process found at one open, a name that another process
// makes before the next is seen there.
TEST(NamedEventTest, NameMadeByAnotherProcessIsSeenAtTheNextOpen)
{
    WithAndWithoutWatch(
        []
        {
            // The first round uses the directory the environment already leads to, the second a
            // new private one.
            for (const bool ownRuntime : {false, true})
            {
                SCOPED_TRACE(ownRuntime ? "in $XDG_RUNTIME_DIR" : "in the directory found");
                std::unique_ptr<RuntimeDirectory> runtime(ownRuntime ? new RuntimeDirectory
                                                                     : nullptr);
                const std::string name = UniqueName("later");
                // Gives the event code a chance to remember that the name is missing; the later
                // open must not rely on that memory.
                EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
                ASSERT_TRUE(MadeByAnotherProcess(name));
                HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
                ASSERT_NE(nullptr, opened) << "made after the failed open";
                EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0));
                CloseHandle(opened);
                // Also cleans up: the block's creator is dead, so this process takes the name over
                // and removes it on closing. A file left behind would keep the runtime directory
                // from being removed.
                ExpectCreatedAfresh(name);
            }
        });
}

TEST(NamedEventTest, NameMadeAgainByAnotherProcessOpensTheNewBlock)
{
    WithAndWithoutWatch(
        []
        {
            const std::string name = UniqueName("remade");
            RuntimeDirectory runtime;
            const std::string file = runtime.File(name);
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
            ASSERT_NE(nullptr, event);
            // An open before the change, so that the old block is already known to this process
            // when the name gets a new one.
            HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
            ASSERT_NE(nullptr, opened);
            CloseHandle(opened);
            ASSERT_TRUE(InOtherProcess(
                [&]
                {
                    // Unlinking first gives the name a new file. Otherwise the child would only
                    // open the existing event, whose creator is still alive.
                    return unlink(file.c_str()) == 0 &&
                           CreateEventA(nullptr, TRUE, TRUE, name.c_str()) != nullptr;
                }));
            opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
            ASSERT_NE(nullptr, opened);
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0)) << "the new block";
            // The new block is signalled and the old one is not, so the two waits prove that the
            // handles refer to different blocks.
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "the old one untouched";
            CloseHandle(opened);
            CloseHandle(event);
            // event was closed after its name had passed to another file. Removing by name alone
            // would have deleted the other process's block.
            EXPECT_EQ(0, access(file.c_str(), F_OK)) << "its creator leaves the new name alone";
            // The child that made the new block is dead, so this takes the name over and removes
            // the file.
            ExpectCreatedAfresh(name);
        });
}

// The directory replaced after this process found and used it: another
// private one of the user is used, one that others may enter is refused.
TEST(NamedEventTest, ReplacedDirectoryIsCheckedAgain)
{
    struct Case
    {
        const char* what;
        mode_t mode;
        // Whether an open is expected to succeed once the directory has been replaced.
        bool opened;
    };
    for (const Case& c : {Case{"private", 0700, true}, Case{"open to others", 0755, false}})
    {
        SCOPED_TRACE(c.what);
        WithAndWithoutWatch(
            [&c]
            {
                const std::string name = UniqueName("replaced");
                RuntimeDirectory runtime;
                HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
                ASSERT_NE(nullptr, event);
                // Makes this process use the directory once before it is replaced, so that
                // anything remembered about it is out of date afterwards.
                HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
                ASSERT_NE(nullptr, opened);
                CloseHandle(opened);

                const std::string moved = runtime.path + ".moved";
                // The old directory and its block live on under another path, while the runtime
                // path now names a new directory.
                ASSERT_EQ(0, rename(runtime.path.c_str(), moved.c_str()));
                ASSERT_EQ(0, mkdir(runtime.path.c_str(), c.mode));
                // mkdir applies the umask, which could turn 0755 into 0700 and make the refused
                // case pass as private; chmod sets the exact mode.
                ASSERT_EQ(0, chmod(runtime.path.c_str(), c.mode));
                // Signalled, unlike event, so a successful wait shows which of the two blocks was
                // opened. The creator is given as pid 0, so the block does not pass for one of
                // this process.
                ASSERT_TRUE(WriteBlock(runtime.File(name), 0, 0));
                opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
                if (c.opened)
                {
                    ASSERT_NE(nullptr, opened);
                    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0))
                        << "the block in the directory now there";
                    CloseHandle(opened);
                }
                else
                {
                    EXPECT_EQ(nullptr, opened);
                }
                CloseHandle(event);
                // Closing event must remove neither file: not the one now at its old path, nor its
                // own in the moved directory. Each unlink succeeds only if its file is still
                // there, and also empties the directory for rmdir.
                EXPECT_EQ(0, unlink(runtime.File(name).c_str())) << "left to the new directory";
                EXPECT_EQ(0, unlink(RuntimeDirectory::File(moved, name).c_str()));
                EXPECT_EQ(0, rmdir(moved.c_str()));
            });
    }
}

// A parent of the directory moved away and the path made again: the path
// is looked at again within a fraction of a second.
TEST(NamedEventTest, DirectoryMovedWithItsParentIsLeftSoon)
{
    WithAndWithoutWatch(
        []
        {
            const std::string name = UniqueName("parent");
            // Two levels are needed here, because it is the parent that moves and not the runtime
            // directory itself.
            char made[] = "/tmp/vudav-parent-XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(made));
            const std::string base = made;
            const std::string run = base + "/run";
            ASSERT_EQ(0, mkdir(run.c_str(), 0700));
            // Set by hand because RuntimeDirectory manages only a single level, so the test also
            // has to unset it below.
            setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
            ASSERT_NE(nullptr, event);
            HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
            ASSERT_NE(nullptr, opened);
            CloseHandle(opened);

            const std::string moved = base + ".moved";
            // An inotify watch on run reports nothing when only its parent is renamed, so the
            // change has to be noticed by looking at the path again.
            ASSERT_EQ(0, rename(base.c_str(), moved.c_str()));
            ASSERT_EQ(0, mkdir(base.c_str(), 0700));
            ASSERT_EQ(0, mkdir(run.c_str(), 0700));
            ASSERT_TRUE(WriteBlock(RuntimeDirectory::File(run, name), 0, 0));
            // Longer than the time for which a directory already found may be used without another
            // look. Raising that interval above 400 ms would make this test fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
            ASSERT_NE(nullptr, opened);
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened, 0))
                << "the block in the directory now there";
            CloseHandle(opened);
            CloseHandle(event);
            unsetenv("XDG_RUNTIME_DIR");
            // Both blocks have to be there still, as neither belongs to a name that closing event
            // may remove. The directories then go from the inside out, since rmdir takes only
            // empty ones.
            EXPECT_EQ(0, unlink(RuntimeDirectory::File(run, name).c_str()));
            EXPECT_EQ(0, unlink(RuntimeDirectory::File(moved + "/run", name).c_str()));
            EXPECT_EQ(0, rmdir(run.c_str()));
            EXPECT_EQ(0, rmdir(base.c_str()));
            EXPECT_EQ(0, rmdir((moved + "/run").c_str()));
            EXPECT_EQ(0, rmdir(moved.c_str()));
        });
}

// A null handle and a pointer to something that is not an event are refused by return value. The
// error code is checked after the failed wait only.
TEST(NamedEventTest, BadHandlesFail)
{
    int notAnEvent = 0;
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(&notAnEvent));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(ProcessCallsTest, PidIsTheProcessId)
{
    // The tests build event names and blocks from getpid, so both calls have to agree on the
    // number.
    EXPECT_EQ(getpid(), _getpid());
}
} // namespace
