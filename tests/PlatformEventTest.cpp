// Named events off Windows: kinds, names, users and processes.
#include "PlatformCalls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string UniqueName(const char* what)
{
    return std::string("Local\\vudav_test_") + what + "_" + std::to_string(getpid());
}

// A private runtime directory set as $XDG_RUNTIME_DIR for one test, and the
// file an event of a name has in it.
struct RuntimeDirectory
{
    RuntimeDirectory()
    {
        char name[] = "/tmp/vudav-runtime-XXXXXX";
        path = mkdtemp(name);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~RuntimeDirectory()
    {
        unsetenv("XDG_RUNTIME_DIR");
        rmdir(path.c_str());
    }
    static std::string PidNamespace()
    {
        struct stat info;
        return stat("/proc/self/ns/pid", &info) == 0 ? std::to_string(info.st_ino) : "0";
    }
    std::string File(const std::string& name) const
    {
        return path + "/vudav_event." + PidNamespace() + "." +
               name.substr(std::string("Local\\").size());
    }
    std::string path;
};

// Lines of /proc/self/maps that map path.
int MappingsOf(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
    {
        count += line.size() >= path.size() &&
                 line.compare(line.size() - path.size(), path.size(), path) == 0;
    }
    return count;
}

// Creating name gives a new event, not the stale one there, and closing it
// removes the name.
void ExpectCreatedAfresh(const std::string& name)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError()) << "taken over, not opened as it was";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(event);
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()))
        << "the new creator removes the name";
}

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
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 10));
    EXPECT_TRUE(CloseHandle(event));
}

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
    HANDLE again = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(again, 0)) << "the existing event is kept as it is";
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
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(event);
}

TEST(NamedEventTest, EventsLiveInAPrivateDirectoryOfTheUser)
{
    const std::string name = UniqueName("where");
    const std::string fallback = "/dev/shm/vudav-" + std::to_string(geteuid());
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
        event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(nullptr, event);
        EXPECT_NE(0, stat(runtime.File(name).c_str(), &info));
        EXPECT_EQ(0, stat((fallback + plain).c_str(), &info)) << "in " << fallback;
        CloseHandle(event);
    }
    ASSERT_EQ(0, lstat(fallback.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(0700u, info.st_mode & 0777u);
    EXPECT_EQ(geteuid(), info.st_uid);
}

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
    struct
    {
        std::uint32_t magic, signalled, manualReset;
        std::int32_t creatorPid;
        std::uint64_t creatorStart;
    } stale = {0x56455654, 1, 1, getpid(), 1};
    const int fd = open(runtime.File(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(sizeof stale), write(fd, &stale, sizeof stale));
    close(fd);

    ExpectCreatedAfresh(name);
}

TEST(NamedEventTest, AnotherProcessSignalsByName)
{
    const std::string name = UniqueName("process");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
        const bool ok = opened != nullptr && SetEvent(opened);
        CloseHandle(opened);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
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
    HANDLE stale = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(nullptr, stale) << "left behind";
    CloseHandle(stale);

    ExpectCreatedAfresh(name);
}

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
    EXPECT_EQ(getpid(), _getpid());
}
} // namespace
