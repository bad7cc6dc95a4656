// Decoding apart off Windows: the decoder runs in a forked child process
// that keeps no descriptor of the host's but standard error and the two it
// reports through: the image goes back in a memory file, the outcome
// through a pipe. On Linux a seccomp filter then leaves it its memory, its
// threads and those descriptors. The child ignores
// the terminal's signals (the host decides what a Ctrl-C does) and dies
// with its parent.
#include "DecodeApart.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace
{
enum class Outcome : std::int32_t
{
    // Counting starts at 1 so that a zeroed Report names no outcome. DecodeApartMain uses this to
    // notice a decoder that never called its sink.
    Image = 1,
    ImageError,
    OutOfMemory,
};

// What the child writes to the pipe once, at its end.
struct Report
{
    Outcome outcome;
    std::uint32_t width;
    std::uint32_t height;
    // The fields add up to 4 + 4 + 4 + 244 = 256 bytes, less than PIPE_BUF, so the report goes
    // into the pipe in one piece and the helper need not wait for the host to drain it.
    char message[244];
};

// Owns one descriptor and cannot be copied, so there is one close for each. Close leaves -1
// behind, which lets DecodeApart close early and the destructor run later without closing a number
// that has since been reused.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

[[noreturn]] void SystemError(const char* what)
{
    throw ImageError(std::string("cannot run the decoder apart: ") + what + " failed (" +
                     std::strerror(errno) + ")");
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// The low 32 bits of a system call's argument.
constexpr std::uint32_t ArgumentOffset(unsigned argument)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * argument +
                                      (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

class FilterProgram
{
public:
    explicit FilterProgram(std::uint32_t denied) : denied_(denied)
    {
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
        // The x32 numbers are another table of the same calls.
        Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
    }

    void Allow(long call)
    {
        Answer(call, SECCOMP_RET_ALLOW);
    }

    void Answer(long call, std::uint32_t action)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        Add(BPF_STMT(BPF_RET | BPF_K, action));
    }

    // Allows call when its argument has every bit of mask set.
    void AllowWhenSet(long call, unsigned argument, std::uint32_t mask)
    {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 5));
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(argument)));
        Add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, mask, 1, 0));
        Add(BPF_STMT(BPF_RET | BPF_K, denied_));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    bool Install()
    {
        Add(BPF_STMT(BPF_RET | BPF_K, denied_));
        sock_fprog program = {static_cast<unsigned short>(code_.size()), code_.data()};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    void Add(sock_filter instruction)
    {
        code_.push_back(instruction);
    }

    std::uint32_t denied_;
    std::vector<sock_filter> code_;
};

// Calls the child may make whatever their arguments: memory, threads,
// time, signals to itself, writing and closing what it has, pipes.
// clang-format off
constexpr long kAllowedCalls[] = {
    __NR_munmap, __NR_mremap, __NR_mprotect, __NR_madvise, __NR_brk,
    __NR_futex, __NR_set_robust_list, __NR_sched_getaffinity, __NR_sched_yield,
    __NR_gettid, __NR_getpid, __NR_tgkill, __NR_rt_sigprocmask, __NR_rt_sigaction,
    __NR_rt_sigreturn, __NR_sigaltstack, __NR_exit, __NR_exit_group,
    __NR_clock_gettime, __NR_clock_nanosleep, __NR_nanosleep, __NR_getrandom,
    __NR_close, __NR_fstat, __NR_restart_syscall, __NR_write, __NR_pwrite64, __NR_pipe2,
#ifdef __NR_rseq
    __NR_rseq,
#endif
#ifdef __NR_pipe
    __NR_pipe,
#endif
#ifdef __NR_newfstatat
    __NR_newfstatat,
#endif
};
// clang-format on

// Leaves the child computing, memory, threads, pipes of its own and the
// descriptors it still has (see KeepOnly); anything else fails with EPERM.
// False if the kernel refused the filter.
bool Confine()
{
    FilterProgram filter(SECCOMP_RET_ERRNO | EPERM);
    // Memory of its own only, no file mapped.
    filter.AllowWhenSet(__NR_mmap, 3, MAP_ANONYMOUS);
    // Threads only; without clone3 the C library falls back to clone.
    filter.AllowWhenSet(__NR_clone, 0, CLONE_THREAD);
#ifdef __NR_clone3
    filter.Answer(__NR_clone3, SECCOMP_RET_ERRNO | ENOSYS);
#endif
    for (long call : kAllowedCalls)
    {
        filter.Allow(call);
    }
    return filter.Install();
}
#else
// No filter is written for this system: the child is apart, not confined.
bool Confine()
{
    return true;
}
#endif

// The descriptors the child keeps: standard error, standard input and
// output pointed at /dev/null, and the two it reports through as 3 and 4.
// Nothing it may then write reaches a file of the host's. (The sanitizers
// test memory through pipes of their own, which is why the child may make
// those.)
constexpr int kReportFd = 3;
constexpr int kPixelsFd = 4;

bool KeepOnly(int report, int pixels)
{
    const int empty = ::open("/dev/null", O_RDWR);
    // Copies above 4 first, so that neither is overwritten by the other.
    const int reportCopy = ::fcntl(report, F_DUPFD, kPixelsFd + 1);
    const int pixelsCopy = ::fcntl(pixels, F_DUPFD, kPixelsFd + 1);
    if (empty < 0 || reportCopy < 0 || pixelsCopy < 0 || ::dup2(empty, STDIN_FILENO) < 0 ||
        ::dup2(empty, STDOUT_FILENO) < 0 || ::dup2(reportCopy, kReportFd) < 0 ||
        ::dup2(pixelsCopy, kPixelsFd) < 0)
    {
        return false;
    }
#if defined(__linux__)
    if (::close_range(kPixelsFd + 1, ~0u, 0) == 0)
    {
        return true;
    }
#endif
    const long open = std::min<long>(::sysconf(_SC_OPEN_MAX), 1L << 16);
    for (int fd = kPixelsFd + 1; fd < open; ++fd)
    {
        ::close(fd);
    }
    return true;
}

// A positioned write starts at offset 0 and leaves the descriptor's own offset alone, as suits the
// memory files; the pipe cannot seek and needs the plain write. Short writes continue from done,
// and a signal's interruption is retried.
bool WriteAll(int fd, const void* data, std::size_t size, bool positioned)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = positioned ? ::pwrite(fd, bytes + done, size - done, off_t(done))
                                     : ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SetMessage(Report& report, const char* text)
{
    std::strncpy(report.message, text, sizeof report.message - 1);
}

[[noreturn]] void RunChild(const std::function<void(const PackedRgbSink&)>& decode,
                           const ImageLimits& limits, pid_t parent, int report, int pixels)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    {
        std::signal(signal, SIG_IGN);
    }
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != parent || !KeepOnly(report, pixels))
    {
        ::_exit(2);
    }
    report = kReportFd;
    pixels = kPixelsFd;
    Report result = {};
    if (!Confine())
    {
        // A kernel without seccomp filters: refused, not run unconfined.
        result.outcome = Outcome::ImageError;
        SetMessage(result, (std::string("cannot confine the decoder (seccomp: ") +
                            std::strerror(errno) + ")")
                               .c_str());
        ::_exit(WriteAll(report, &result, sizeof result, false) ? 0 : 2);
    }
    try
    {
        decode(
            [&](std::uint32_t width, std::uint32_t height, const unsigned char* rgb)
            {
                CheckImageSize(width, height, limits);
                if (!WriteAll(pixels, rgb, std::size_t{width} * height * 3, true))
                {
                    throw std::bad_alloc();
                }
                result.outcome = Outcome::Image;
                result.width = width;
                result.height = height;
            });
        if (result.outcome != Outcome::Image)
        {
            throw ImageError("the decoder gave no image");
        }
    }
    catch (const ImageError& e)
    {
        result.outcome = Outcome::ImageError;
        SetMessage(result, e.what());
    }
    catch (const std::bad_alloc&)
    {
        result.outcome = Outcome::OutOfMemory;
    }
    catch (const std::exception& e)
    {
        result.outcome = Outcome::ImageError;
        SetMessage(result, e.what());
    }
    ::_exit(WriteAll(report, &result, sizeof result, false) ? 0 : 2);
}

// Reads up to size bytes; fewer only at the end of the pipe.
std::size_t ReadAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::string HowItEnded(int status)
{
    if (WIFSIGNALED(status))
    {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

BitmapPtr MappedImage(int pixels, const Report& report, const ImageLimits& limits)
{
    CheckImageSize(report.width, report.height, limits);
    const std::size_t size = std::size_t{report.width} * report.height * 3;
    struct stat file = {};
    if (::fstat(pixels, &file) != 0 || static_cast<std::uint64_t>(file.st_size) != size ||
        size == 0)
    {
        throw ImageError("the decoder's image is incomplete");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, pixels, 0);
    if (mapped == MAP_FAILED)
    {
        throw std::bad_alloc();
    }
    struct Unmap
    {
        void* address;
        std::size_t size;
        ~Unmap() { ::munmap(address, size); }
    } unmap{mapped, size};
    return BitmapFromPackedRgb(report.width, report.height, static_cast<unsigned char*>(mapped),
                               limits);
}
} // namespace

BitmapPtr DecodeApart(const std::function<void(const PackedRgbSink&)>& decode,
                      const ImageLimits& limits)
{
    Descriptor pixels(::memfd_create("vudav-decoded", MFD_CLOEXEC));
    if (pixels.get() < 0)
    {
        SystemError("memfd_create");
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
    {
        SystemError("pipe2");
    }
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
    {
        SystemError("fork");
    }
    if (child == 0)
    {
        RunChild(decode, limits, parent, writing.get(), pixels.get());
    }
    writing.Close();
    Report report = {};
    const std::size_t got = ReadAll(reading.get(), &report, sizeof report);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (got != sizeof report)
    {
        throw ImageError("the decoder failed on damaged data (" + HowItEnded(status) + ")");
    }
    switch (report.outcome)
    {
    case Outcome::Image:
        return MappedImage(pixels.get(), report, limits);
    case Outcome::OutOfMemory:
        throw std::bad_alloc();
    case Outcome::ImageError:
        report.message[sizeof report.message - 1] = '\0';
        throw ImageError(report.message);
    }
    throw ImageError("the decoder's report is damaged");
}
