// Named events off Windows: kinds, names, users and processes.
#include "PlatformCalls.h"

#include <gtest/gtest.h>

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
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    const std::string path = "/dev/shm/vudav_event." + std::to_string(geteuid()) + "." +
                             name.substr(std::string("Local\\").size());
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

    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError()) << "a new event, not the stale one";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(event);
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()));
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
