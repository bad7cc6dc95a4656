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
#include <vector>

namespace
{
// The default of 1 << 20 is 1,048,576 pixels: ample for the tiny images here, yet below the
// 4,000,000 of the 2000 x 2000 image that has to be refused.
ImageLimits Limits(std::uint64_t maxPixels = 1u << 20)
{
    ImageLimits limits;
    limits.maxPixels = maxPixels;
    return limits;
}

// The bitmap's pixel bytes, row after row, without the padding.
std::vector<unsigned char> Pixels(const BitmapBuffer& bitmap)
{
    // Rows lie bytesPerRow apart, but width * 3 bytes of each are copied, so a row of 3 pixels
    // gives 9 of its 12 bytes. The copy stays valid after the Unlock, which must come after the
    // last read of rows.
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

// Runs the decoder for its error text and drops any bitmap. An ImageError becomes its message;
// other exceptions, such as std::bad_alloc, pass through to the caller. A decode that succeeds
// gives "no failure", so a comparison with an expected message fails readably.
std::string FailureOf(const std::function<void(const PackedRgbSink&)>& decode)
{
    try
    {
        DecodeApart(decode, Limits());
    }
    catch (const ImageError& e)
    {
        return e.what();
    }
    return "no failure";
}

TEST(DecodeApart, TheImageComesBackAsABitmap)
{
    // 3 x 2 pixels, red first; the bitmap holds blue first, rows of 12 bytes.
    const std::vector<unsigned char> rgb = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                            10, 11, 12, 13, 14, 15, 16, 17, 18};
    BitmapPtr bitmap =
        DecodeApart([&](const PackedRgbSink& sink) { sink(3, 2, rgb.data()); }, Limits());
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(bitmap->height, 2u);
    EXPECT_EQ(bitmap->bytesPerRow, 12u);
    // The first pixel 1, 2, 3 comes back as 3, 2, 1. The three padding bytes of each row are left
    // out by Pixels, so their content does not matter.
    EXPECT_EQ(Pixels(*bitmap), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10,
                                                           15, 14, 13, 18, 17, 16}));
}

TEST(DecodeApart, ALargeImageComesBackWhole)
{
    // A row of 1501 pixels takes 4503 bytes, which is no multiple of four, so the padding is
    // exercised too. The 1,502,501 pixels exceed the default of Limits, hence the limit passed
    // below.
    const std::uint32_t width = 1501, height = 1001;
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
    {
        // i * 7 alone repeats every 256 bytes and would hide a block moved by that distance. The
        // slow second term breaks the repetition: byte 0 is 0, while byte 4352 (17 * 256) is 1.
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
    }
    BitmapPtr bitmap =
        DecodeApart([&](const PackedRgbSink& sink) { sink(width, height, rgb.data()); },
                    Limits(std::uint64_t{width} * height));
    std::vector<unsigned char> expected(rgb.size());
    CopySwappingRedBlue(rgb.data(), expected.data(), std::size_t{width} * height);
    EXPECT_EQ(Pixels(*bitmap), expected);
}

TEST(DecodeApart, FailuresComeBackAsTheyWereThrown)
{
    // The message must arrive unchanged, a return without calling the sink counts as a failure,
    // and std::bad_alloc must keep its type rather than turn into an ImageError.
    EXPECT_EQ(FailureOf([](const PackedRgbSink&) { throw ImageError("damaged camera RAW data"); }),
              "damaged camera RAW data");
    EXPECT_EQ(FailureOf([](const PackedRgbSink&) {}), "the decoder gave no image");
    EXPECT_THROW(DecodeApart([](const PackedRgbSink&) { throw std::bad_alloc(); }, Limits()),
                 std::bad_alloc);
    // Over the limits: refused where the image is handed over.
    const std::string tooLarge = FailureOf(
        [](const PackedRgbSink& sink)
        {
            // Three bytes stand behind a claimed 2000 x 2000 image, so the size has to be refused
            // before the pixels are read; copying 12,000,000 bytes would run far past the array.
            static const unsigned char pixel[3] = {};
            sink(2000, 2000, pixel);
        });
    EXPECT_NE(tooLarge.find("larger than the limit"), std::string::npos) << tooLarge;
}

TEST(DecodeApart, ACrashingDecoderFailsOnlyTheDecode)
{
    struct Case
    {
        const char* name;
        std::function<void(const PackedRgbSink&)> decode;
        const char* ending;
    };
    // Three endings without an exception to report: a signal that cannot be caught, abort's
    // SIGABRT, and a plain exit. The expected text carries the signal number or the exit status.
    const Case cases[] = {
        {"killed", [](const PackedRgbSink&) { std::raise(SIGKILL); }, "(signal 9)"},
        {"aborted", [](const PackedRgbSink&) { std::abort(); }, "(signal 6)"},
        {"exited", [](const PackedRgbSink&) { ::_exit(3); }, "(exit status 3)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureOf(c.decode),
                  std::string("the decoder failed on damaged data ") + c.ending);
    }
    // A stray write through a wild pointer, as a damaged file would cause.
    const std::string wild = FailureOf(
        [](const PackedRgbSink&)
        {
            // Being volatile, the address is unknown to the compiler, which therefore cannot drop
            // the write or reason about it. Address 16 lies in the first page, which is normally
            // not mapped.
            volatile std::uintptr_t address = 16;
            *reinterpret_cast<volatile unsigned char*>(address) = 1;
        });
    // Just the start is compared, because the ending depends on how the fault stops the process:
    // by a signal, or by an exit status under a sanitizer.
    EXPECT_EQ(wild.rfind("the decoder failed on damaged data (", 0), 0u) << wild;
    // The host goes on decoding.
    const unsigned char pixel[3] = {9, 8, 7};
    BitmapPtr after = DecodeApart([&](const PackedRgbSink& sink) { sink(1, 1, pixel); }, Limits());
    EXPECT_EQ(Pixels(*after), (std::vector<unsigned char>{7, 8, 9}));
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
TEST(DecodeApart, TheDecoderReachesNothingButItsMemory)
{
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("decode-apart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string kept = (dir / "kept").string();
    // Numbered above the descriptors the child reports through.
    const int opened = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // F_DUPFD_CLOEXEC picks the lowest free number from 100 up. If the open failed, this fails as
    // well and gives -1, which the assertion below catches.
    const int file = ::fcntl(opened, F_DUPFD_CLOEXEC, 100);
    ::close(opened);
    ASSERT_GE(file, 100);
    ASSERT_EQ(::write(file, "kept", 4), 4);

    // Each attempt's outcome is one pixel's first byte: 1 if it succeeded.
    BitmapPtr bitmap = DecodeApart(
        [&](const PackedRgbSink& sink)
        {
            // Seven pixels, one per attempt, start at 0. Refused calls must return an error rather
            // than end the process, or the sink at the end would not be reached and no image would
            // come back.
            std::vector<unsigned char> done(3 * 7, 0);
            done[0] = ::open("/etc/passwd", O_RDONLY) >= 0;
            done[3] = ::open((dir / "made").c_str(), O_WRONLY | O_CREAT, 0600) >= 0;
            done[6] = ::pwrite(file, "lost", 4, 0) == 4 || ::write(file, "lost", 4) == 4;
            // A shared writable mapping would change the file without any write call, so it has to
            // be refused separately.
            void* shared = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            done[9] = shared != MAP_FAILED;
            // Should the fork succeed, the new process leaves at once and does not run on into the
            // sink. A refused fork returns -1, which leaves the pixel at 0.
            const pid_t other = ::fork();
            if (other == 0)
            {
                ::_exit(0);
            }
            done[12] = other > 0;
            // Its own threads and memory work.
            std::atomic<int> ran{0};
            // Starting a thread must stay possible although starting a process is not. The join
            // makes sure that ran is set before it is read.
            std::thread([&ran] { ran = 1; }).join();
            done[15] = static_cast<unsigned char>(ran.load());
            // Filling 64 MiB touches all of it, so this shows that the memory is usable and not
            // merely reserved.
            std::vector<unsigned char> big(std::size_t{64} << 20, 1);
            done[18] = big.back();
            sink(7, 1, done.data());
        },
        Limits());
    const std::vector<unsigned char> pixels = Pixels(*bitmap);
    const char* attempts[] = {"open a file", "create a file", "write a descriptor", "map a file",
                              "start a process"};
    for (int i = 0; i < 5; ++i)
    {
        // The sink took the outcome as the red byte, and the bitmap stores red third: attempt 1
        // was written to byte 3 and is read from byte 5.
        EXPECT_EQ(pixels[3 * i + 2], 0) << attempts[i];
    }
    EXPECT_EQ(pixels[3 * 5 + 2], 1) << "start a thread";
    EXPECT_EQ(pixels[3 * 6 + 2], 1) << "use its memory";

    char content[5] = {};
    // The file is checked from the host as well, independently of what the decoder reported. The
    // fifth byte of content stays zero and ends the string.
    EXPECT_EQ(::pread(file, content, 4, 0), 4);
    EXPECT_STREQ(content, "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
    ::close(file);
    std::filesystem::remove_all(dir);
}

// Where seccomp filters cannot be installed, the decoder does not run.
TEST(DecodeApart, ADecoderThatCannotBeConfinedDoesNotRun)
{
    // A seccomp filter cannot be taken off again, so it goes into a child process and leaves the
    // other tests alone. The child ends through _exit on each path and does not return into the
    // test framework.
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
        // The jumps count instructions to skip: a call other than prctl skips three and is
        // allowed, prctl with another option skips one and is allowed, and PR_SET_SECCOMP falls
        // through to EINVAL.
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                     filter};
        // Without privileges, a filter can be installed only after PR_SET_NO_NEW_PRIVS, so the
        // order matters. Status 3 tells the parent that the setup itself failed.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        {
            ::_exit(3);
        }
        // Run, the decoder would end with status 4.
        const std::string failure = FailureOf([](const PackedRgbSink&) { ::_exit(4); });
        ::_exit(failure == "cannot confine the decoder (seccomp: Invalid argument)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 means that this system refused the test's own filter, so nothing was tested; 0
    // means the expected message came, 1 another result.
    if (WEXITSTATUS(status) == 3)
    {
        GTEST_SKIP() << "no seccomp filters here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
} // namespace
