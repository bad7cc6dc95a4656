// A decoder run apart: its image comes back exact, its failures and faults
// fail only the decode, and it can reach nothing outside its own memory.
#include "DecodeApart.h"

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
ImageLimits Limits(std::uint64_t maxPixels = 1u << 20)
{
    ImageLimits limits;
    limits.maxPixels = maxPixels;
    return limits;
}

// The bitmap's pixel bytes, row after row, without the padding.
std::vector<unsigned char> Pixels(const BitmapBuffer& bitmap)
{
    std::vector<unsigned char> pixels;
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
    {
        const unsigned char* row = rows + std::size_t{bitmap.bytesPerRow} * y;
        pixels.insert(pixels.end(), row, row + std::size_t{bitmap.width} * 3);
    }
    bitmap.Unlock(rows);
    return pixels;
}

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The test helper, doing what command names.
BitmapPtr RunHelper(const std::string& command, const ImageLimits& limits = Limits())
{
    return DecodeApart(VUDAV_TEST_HELPER, Bytes(command), limits);
}

std::string FailureOf(const std::string& command)
{
    try
    {
        RunHelper(command);
    }
    catch (const ImageError& e)
    {
        return e.what();
    }
    return "no failure";
}

TEST(DecodeApart, TheImageComesBackAsABitmap)
{
    // 3 x 2 pixels 1 to 18, red first; the bitmap holds blue first, rows of
    // 12 bytes.
    BitmapPtr bitmap = RunHelper("image");
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(bitmap->height, 2u);
    EXPECT_EQ(bitmap->bytesPerRow, 12u);
    EXPECT_EQ(Pixels(*bitmap), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10,
                                                           15, 14, 13, 18, 17, 16}));
}

TEST(DecodeApart, TheDecodersNoticeComesBackWithTheImage)
{
    std::string notice = "left";
    BitmapPtr bitmap = DecodeApart(VUDAV_TEST_HELPER, Bytes("notice"), Limits(), &notice);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(notice, "developed past damaged data");
    DecodeApart(VUDAV_TEST_HELPER, Bytes("image"), Limits(), &notice);
    EXPECT_EQ(notice, "");
}

TEST(DecodeApart, ALargeImageComesBackWhole)
{
    const std::uint32_t width = 1501, height = 1001;
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
    {
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
    }
    BitmapPtr bitmap = RunHelper("large", Limits(std::uint64_t{width} * height));
    std::vector<unsigned char> expected(rgb.size());
    CopySwappingRedBlue(rgb.data(), expected.data(), std::size_t{width} * height);
    EXPECT_EQ(Pixels(*bitmap), expected);
}

TEST(DecodeApart, FailuresComeBackAsTheyWereThrown)
{
    EXPECT_EQ(FailureOf("throw"), "damaged camera RAW data");
    EXPECT_EQ(FailureOf("nothing"), "the decoder gave no image");
    EXPECT_THROW(RunHelper("bad_alloc"), std::bad_alloc);
    // Over the limits: refused where the image is handed over.
    const std::string tooLarge = FailureOf("huge");
    EXPECT_NE(tooLarge.find("larger than the limit"), std::string::npos) << tooLarge;
}

TEST(DecodeApart, ACrashingDecoderFailsOnlyTheDecode)
{
    const std::pair<const char*, const char*> cases[] = {
        {"kill", "(signal 9)"},
        {"abort", "(signal 6)"},
        {"exit3", "(exit status 3)"},
    };
    for (const auto& [command, ending] : cases)
    {
        SCOPED_TRACE(command);
        EXPECT_EQ(FailureOf(command), std::string("the decoder failed on damaged data ") + ending);
    }
    // A stray write through a wild pointer, as a damaged file would cause.
    const std::string wild = FailureOf("wild");
    EXPECT_EQ(wild.rfind("the decoder failed on damaged data (", 0), 0u) << wild;
    // The host goes on decoding.
    EXPECT_EQ(RunHelper("image")->width, 3u);
}

TEST(DecodeApart, TheCameraRawHelperDevelopsAsLibrawDoes)
{
    std::ifstream in(VUDAV_CAMERA_DNG, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty());
    BitmapPtr here;
    DevelopRaw(
        data, Limits(),
        [&](std::uint32_t width, std::uint32_t height, const unsigned char* rgb, const std::string&)
        { here = BitmapFromPackedRgb(width, height, rgb, Limits()); });
    BitmapPtr apart = DecodeApart(HelperProgram(kRawHelper), data, Limits());
    ASSERT_TRUE(here && apart);
    EXPECT_EQ(apart->width, here->width);
    EXPECT_EQ(apart->height, here->height);
    EXPECT_EQ(Pixels(*apart), Pixels(*here));
    // Damaged data: libraw's own reason, from the helper.
    const std::vector<unsigned char> cut(data.begin(), data.begin() + 64);
    EXPECT_THROW(DecodeApart(HelperProgram(kRawHelper), cut, Limits()), ImageError);
}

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
    const pid_t child = ::fork();
    if (child == 0)
    {
        // prctl(PR_SET_SECCOMP, ...) fails with EINVAL from here on.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                     filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        {
            ::_exit(3);
        }
        // Run, the decoder would end with status 3.
        const std::string failure = FailureOf("exit3");
        ::_exit(failure == "cannot confine the decoder (seccomp: Invalid argument)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
    {
        GTEST_SKIP() << "no seccomp filters here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
} // namespace
