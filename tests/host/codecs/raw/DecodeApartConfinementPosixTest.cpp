// The decoder run apart off Windows reaches nothing but its memory: no
// file, no path, no other process, and it does not run unconfined.
#include "DecodeApartTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <new>
#include <stddef.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
TEST(DecodeApart, TheDecoderReachesNothingButItsMemory)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("decode-apart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string kept = (dir / "kept").string();
    // Left open across the helper's start (not closed on exec).
    const int opened = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int file = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(file, 100);
    ASSERT_EQ(::write(file, "kept", 4), 4);

    BitmapPtr bitmap = RunHelper("escape " + dir.string() + " " + std::to_string(file));
    const std::vector<unsigned char> pixels = Pixels(*bitmap);
    const char* attempts[] = {"open a file", "create a file", "write a descriptor", "map a file",
                              "start a process"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(pixels[3 * i + 2], 0) << attempts[i];
    }
    EXPECT_EQ(pixels[3 * 5 + 2], 1) << "start a thread";
    EXPECT_EQ(pixels[3 * 6 + 2], 1) << "use its memory";

    char content[5] = {};
    EXPECT_EQ(::pread(file, content, 4, 0), 4);
    EXPECT_STREQ(content, "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
    ::close(file);
    std::filesystem::remove_all(dir);
}

// Each call the filter allows only with some arguments, made with the
// arguments it refuses, and every call that names a path or another
// process: none reaches the kernel, and the other process lives on.
TEST(DecodeApart, TheDecoderNamesNoPathAndNoOtherProcess)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("decode-calls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "kept") << "kept";
    std::filesystem::create_symlink(dir / "kept", dir / "link");
    const pid_t other = ::fork();
    if (other == 0)
    {
        for (;;)
        {
            ::pause();
        }
    }
    ASSERT_GT(other, 0);
    struct Reap
    {
        pid_t pid;
        ~Reap()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{other};
    const std::pair<const char*, bool> cases[] = {
        {"tgkill", false},
        {"tkill", false},
        {"kill", false},
        {"newfstatat", false},
        {"newfstatat-empty-path-flag", false},
        {"newfstatat-from-descriptor", false},
        {"newfstatat-descriptor-itself", false},
        {"statx", false},
        {"faccessat", false},
        {"readlinkat", false},
        {"sched_getaffinity", false},
        {"clock_gettime", false},
        {"clock_nanosleep", false},
        {"prlimit64", false},
        {"getpriority", false},
        {"clone-namespaces", false},
        {"clone3", false},
        // The same calls aimed at itself, which it may make.
        {"tgkill-own", true},
        {"fstat", true},
        {"sched_getaffinity-own", true},
        {"clock_gettime-own", true},
    };
    for (const auto& [call, allowed] : cases)
    {
        SCOPED_TRACE(call);
        BitmapPtr bitmap = RunHelper(std::string("try ") + call + " " + std::to_string(other) +
                                     " " + (dir / "link").string());
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(Pixels(*bitmap)[2], allowed ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the other process was signalled";
    std::filesystem::remove_all(dir);
}

// Where seccomp filters cannot be installed, the decoder does not run.
TEST(DecodeApart, ADecoderThatCannotBeConfinedDoesNotRun)
{
    // The helper starts under a filter that fails prctl(PR_SET_SECCOMP, ...)
    // with EINVAL (DecodeApartTestHelperPosix.cpp). A fresh process, not a
    // fork of this one, whose other threads may hold a lock at the fork.
    ::setenv("VUDAV_TEST_NO_SECCOMP", "1", 1);
    const std::string failure = FailureOf("exit3");
    ::unsetenv("VUDAV_TEST_NO_SECCOMP");
    if (failure == "the decoder failed on damaged data (exit status 4)")
    {
        GTEST_SKIP() << "no seccomp filters here";
    }
    // Run unconfined, the decoder would end with status 3.
    EXPECT_EQ(failure, "cannot confine the decoder (seccomp: Invalid argument)");
}
#endif
} // namespace
