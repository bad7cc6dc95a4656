// The host's signal handling off Windows: SIGTERM and SIGHUP end the program
// with the temporary file of a save under way and the cancel event removed,
// and a Ctrl-C after the event is closed touches no freed handle.
#include "AtomicFile.h"
#include "CancelEvent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Lists a folder's names without the dot entries. A folder that cannot be opened gives an empty
// list, just like an empty folder.
std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str()))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

class SignalCleanUpTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char name[] = "/tmp/host-signal-XXXXXX";
        m_folder = mkdtemp(name);
        m_runtime = m_folder + "/run";
        m_out = m_folder + "/out";
        mkdir(m_runtime.c_str(), 0700);
        mkdir(m_out.c_str(), 0700);
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    std::string m_folder, m_runtime, m_out;
};

TEST_P(SignalCleanUpTest, EndsWithNothingLeftBehind)
{
    const int signal = GetParam();
    // The signal has to end a process other than the test runner. Failures in the child cannot
    // reach the runner's gtest state, so the child reports them as exit codes 10, 11 and 12.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Set before the event is created, so that its entry lands in the folder counted here and
        // not in the user's own.
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        // As from a terminal, whatever the test runner ignores.
        std::signal(signal, SIG_DFL);
        InstallInterruptHandler();
        std::string error;
        // The entry must be there before the signal, or finding the folder empty afterwards would
        // prove nothing.
        if (CreateCancelEvent(error) == nullptr || Entries(m_runtime).size() != 1)
        {
            _exit(10);
        }
        AtomicFile file(m_out + "/picture.png");
        std::fputs("half a picture", file.File());
        if (Entries(m_out).size() != 1)
        {
            _exit(11);
        }
        // In one thread, raise returns after the handler has run. The first SIGINT is expected to
        // come back here, while SIGTERM and SIGHUP should not.
        raise(signal);
        if (signal == SIGINT)
        {
            raise(SIGINT); // the second Ctrl-C
        }
        // Reached only if the signals did not end the process. Like the other _exit calls it runs
        // no destructor, so AtomicFile's own clean-up cannot hide a missing one in the handler.
        _exit(12);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A second Ctrl-C exits with 128 + 2 = 130. The other signals must show as the cause of death
    // itself, which a parent process can tell from an exit.
    if (signal == SIGINT)
    {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(130, WEXITSTATUS(status));
    }
    else
    {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(signal, WTERMSIG(status));
    }
    EXPECT_TRUE(Entries(m_out).empty()) << "a temporary file is left";
    EXPECT_TRUE(Entries(m_runtime).empty()) << "the event is left";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCleanUpTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info)
                         {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGHUP ? "SIGHUP"
                                                                       : "SIGINT");
                         });

TEST(SignalAfterCloseTest, CtrlCAfterTheEventIsClosedUsesNoHandle)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::signal(SIGINT, SIG_DFL);
        InstallInterruptHandler();
        std::string error;
        if (CreateCancelEvent(error) == nullptr)
        {
            _exit(10);
        }
        CloseCancelEvent();
        if (CurrentCancelEvent() != nullptr)
        {
            _exit(11);
        }
        raise(SIGINT); // only the notice: no event to set any more
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A crash in the handler, or death by SIGINT itself, would fail here, since neither is a
    // normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
} // namespace
