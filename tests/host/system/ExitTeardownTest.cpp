// The helper that holds a process's address space until the process has
// gone: the process exits with its own status, readers of its output see
// their end when it exits (the helper keeps no descriptor of it), and the
// helper itself ends, unkilled, once the process has.
#include "ExitTeardown.h"

#include <gtest/gtest.h>

#if defined(VUDAV_EXIT_TEARDOWN_HELPER)

#include <cstdio>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
TEST(ExitTeardown, TheHelperHoldsNothingAndEndsAfterTheProcess)
{
    // The helper outlives its process: as an orphan it comes to this test.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    int out[2];
    ASSERT_EQ(0, ::pipe(out));
    const pid_t process = ::fork();
    ASSERT_NE(-1, process);
    if (process == 0)
    {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // Memory whose teardown keeps the helper a while after the process.
        std::vector<char> pages(std::size_t{128} << 20, 1);
        const bool started = LeaveTeardownToHelper();
        std::fputs(started ? "started\n" : "not started\n", stdout);
        std::fflush(stdout);
        ::_exit(started ? 7 : 8);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(process, ::waitpid(process, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));

    // Everything written, then the end, without waiting: no other process
    // holds the write end.
    std::string text;
    for (;;)
    {
        pollfd ready{out[0], POLLIN, 0};
        ASSERT_EQ(1, ::poll(&ready, 1, 0)) << "the output's end has not come: " << text;
        char buffer[64];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        ASSERT_GE(got, 0);
        if (got == 0)
        {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ("started\n", text);
    ::close(out[0]);

    int helperStatus = 0;
    const pid_t helper = ::waitpid(-1, &helperStatus, __WALL);
    EXPECT_GT(helper, 0);
    EXPECT_NE(process, helper);
    EXPECT_TRUE(WIFEXITED(helperStatus)) << helperStatus;
    EXPECT_EQ(0, WEXITSTATUS(helperStatus));
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 0));
}
} // namespace

#else

TEST(ExitTeardown, NotBuiltHereSoNotStarted)
{
    EXPECT_FALSE(LeaveTeardownToHelper());
}

#endif
