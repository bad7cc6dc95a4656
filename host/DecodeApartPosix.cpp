// Decoding apart off Windows: the decoder runs in a forked child process.
// On Linux a seccomp filter then leaves the child its memory, its threads,
// standard error and the two descriptors it reports through: the image
// goes back in a memory file, the outcome through a pipe. The child ignores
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
    char message[244];
};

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

    // Allows call when its argument equals one of values.
    void AllowWhenEqual(long call, unsigned argument, const std::vector<std::uint32_t>& values)
    {
        const auto count = static_cast<std::uint8_t>(values.size());
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0,
                     static_cast<std::uint8_t>(count + 3)));
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(argument)));
        for (std::uint8_t i = 0; i < count; ++i)
        {
            Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, values[i], static_cast<std::uint8_t>(count - i),
                         0));
        }
        Add(BPF_STMT(BPF_RET | BPF_K, denied_));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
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

// Leaves the child computing, memory, threads and the given descriptors;
// anything else fails with EPERM. False if the kernel refused the filter.
bool Confine(int report, int pixels)
{
    FilterProgram filter(SECCOMP_RET_ERRNO | EPERM);
    filter.AllowWhenEqual(__NR_write, 0, {STDERR_FILENO, static_cast<std::uint32_t>(report)});
    filter.AllowWhenEqual(__NR_pwrite64, 0, {static_cast<std::uint32_t>(pixels)});
    // Memory of its own only: no file is mapped, so none can be written.
    filter.AllowWhenSet(__NR_mmap, 3, MAP_ANONYMOUS);
    // Threads only; without clone3 the C library falls back to clone.
    filter.AllowWhenSet(__NR_clone, 0, CLONE_THREAD);
#ifdef __NR_clone3
    filter.Answer(__NR_clone3, SECCOMP_RET_ERRNO | ENOSYS);
#endif
    for (long call : {
             __NR_munmap,
             __NR_mremap,
             __NR_mprotect,
             __NR_madvise,
             __NR_brk,
             __NR_futex,
             __NR_set_robust_list,
             __NR_sched_getaffinity,
             __NR_sched_yield,
             __NR_gettid,
             __NR_getpid,
             __NR_tgkill,
             __NR_rt_sigprocmask,
             __NR_rt_sigaction,
             __NR_rt_sigreturn,
             __NR_sigaltstack,
             __NR_exit,
             __NR_exit_group,
             __NR_clock_gettime,
             __NR_clock_nanosleep,
             __NR_nanosleep,
             __NR_getrandom,
             __NR_close,
             __NR_fstat,
             __NR_restart_syscall,
#ifdef __NR_rseq
             __NR_rseq,
#endif
#ifdef __NR_newfstatat
             __NR_newfstatat,
#endif
         })
    {
        filter.Allow(call);
    }
    return filter.Install();
}
#else
bool Confine(int, int)
{
    return true;
}
#endif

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
    if (::getppid() != parent || !Confine(report, pixels))
    {
        ::_exit(2);
    }
    Report result = {};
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
    default:
        report.message[sizeof report.message - 1] = '\0';
        throw ImageError(report.message);
    }
}
