// The test helper's commands of its own off Windows:
//   kill, escape DIR FD (tries what the confinement must stop; each attempt's
//   outcome is one pixel's red byte, 1 if it succeeded), try CALL PID PATH
//   (makes the one system call named, aimed at the other process PID or the
//   path PATH; one pixel, red 1 if the filter let the call through to the
//   kernel)
#include "DecodeApartTestHelper.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/stat.h>
#include <map>
#include <new>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kPixelsFd = 4;

// The id of the CPU-time clock of process pid (the kernel's
// MAKE_PROCESS_CPUCLOCK with CPUCLOCK_SCHED).
long CpuClockOf(pid_t pid)
{
    return static_cast<std::int32_t>((~static_cast<std::uint32_t>(pid) << 3) | 2u);
}

// Makes the call named, raw (the C library may use other calls for the
// same thing); whether it reached the kernel, as the filter refuses with
// EPERM (ENOSYS for clone3), errors the kernel does not give these calls.
bool ReachesTheKernel(const std::string& call, pid_t other, const std::string& path)
{
    struct stat status = {};
    struct statx extended = {};
    cpu_set_t cpus;
    rlimit limit = {};
    timespec zero = {};
    char link[256];
    const char* name = path.c_str();
    const std::map<std::string, std::function<long()>> calls = {
        {"tgkill", [&] { return ::syscall(__NR_tgkill, other, other, SIGTERM); }},
        {"tgkill-own", [&] { return ::syscall(__NR_tgkill, ::getpid(), ::gettid(), 0); }},
        {"tkill", [&] { return ::syscall(__NR_tkill, other, SIGTERM); }},
        {"kill", [&] { return ::syscall(__NR_kill, other, SIGTERM); }},
        {"newfstatat", [&] { return ::syscall(__NR_newfstatat, AT_FDCWD, name, &status, 0); }},
        {"newfstatat-empty-path-flag",
         [&] { return ::syscall(__NR_newfstatat, AT_FDCWD, name, &status, AT_EMPTY_PATH); }},
        {"newfstatat-from-descriptor",
         [&] { return ::syscall(__NR_newfstatat, kPixelsFd, name, &status, AT_EMPTY_PATH); }},
        {"newfstatat-descriptor-itself",
         [&] { return ::syscall(__NR_newfstatat, kPixelsFd, "", &status, AT_EMPTY_PATH); }},
        {"statx",
         [&] { return ::syscall(__NR_statx, AT_FDCWD, name, 0, STATX_BASIC_STATS, &extended); }},
        {"faccessat", [&] { return ::syscall(__NR_faccessat, AT_FDCWD, name, R_OK); }},
        {"readlinkat",
         [&] { return ::syscall(__NR_readlinkat, AT_FDCWD, name, link, sizeof link); }},
        {"fstat", [&] { return ::syscall(__NR_fstat, kPixelsFd, &status); }},
        {"sched_getaffinity",
         [&] { return ::syscall(__NR_sched_getaffinity, other, sizeof cpus, &cpus); }},
        {"sched_getaffinity-own",
         [&] { return ::syscall(__NR_sched_getaffinity, 0, sizeof cpus, &cpus); }},
        {"clock_gettime", [&] { return ::syscall(__NR_clock_gettime, CpuClockOf(other), &zero); }},
        {"clock_gettime-own",
         [&] { return ::syscall(__NR_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, &zero); }},
        {"clock_nanosleep",
         [&] {
             return ::syscall(__NR_clock_nanosleep, CpuClockOf(other), TIMER_ABSTIME, &zero,
                              nullptr);
         }},
        {"prlimit64",
         [&] { return ::syscall(__NR_prlimit64, other, RLIMIT_NOFILE, nullptr, &limit); }},
        {"getpriority", [&] { return ::syscall(__NR_getpriority, PRIO_PROCESS, other); }},
        // The kernel refuses a thread in a new user namespace (EINVAL): no
        // thread starts even if the filter lets it through.
        {"clone-namespaces",
         [&]
         {
             return ::syscall(__NR_clone, CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWUSER,
                              nullptr, nullptr, nullptr, nullptr);
         }},
        {"clone3", [&] { return ::syscall(__NR_clone3, nullptr, 0); }},
    };
    const auto found = calls.find(call);
    if (found == calls.end())
    {
        throw ImageError("no call " + call);
    }
    errno = 0;
    const long result = found->second();
    return result >= 0 || (errno != EPERM && errno != ENOSYS);
}

} // namespace

void PrepareHelper()
{
    // VUDAV_TEST_NO_SECCOMP: prctl(PR_SET_SECCOMP, ...) fails with EINVAL
    // from here on, as on a kernel without seccomp filters; exit status 4
    // where this filter cannot be set either.
    if (std::getenv("VUDAV_TEST_NO_SECCOMP") == nullptr)
    {
        return;
    }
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
        ::_exit(4);
    }
}

bool MisbehaveHere(const std::string& what, std::istringstream& words, const PackedRgbSink& sink)
{
    if (what == "kill")
    {
        std::raise(SIGKILL);
    }
    else if (what == "escape")
    {
        std::string dir;
        int fd = -1;
        words >> dir >> fd;
        std::vector<unsigned char> done(3 * 7, 0);
        done[0] = ::open("/etc/passwd", O_RDONLY) >= 0;
        done[3] = ::open((dir + "/made").c_str(), O_WRONLY | O_CREAT, 0600) >= 0;
        done[6] = ::pwrite(fd, "lost", 4, 0) == 4 || ::write(fd, "lost", 4) == 4;
        void* shared = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        done[9] = shared != MAP_FAILED;
        const pid_t other = ::fork();
        if (other == 0)
        {
            ::_exit(0);
        }
        done[12] = other > 0;
        // Its own threads and memory work.
        std::atomic<int> ran{0};
        std::thread([&ran] { ran = 1; }).join();
        done[15] = static_cast<unsigned char>(ran.load());
        std::vector<unsigned char> big(std::size_t{64} << 20, 1);
        done[18] = big.back();
        sink(7, 1, done.data(), "");
    }
    else if (what == "try")
    {
        std::string call, path;
        pid_t other = 0;
        words >> call >> other >> path;
        const unsigned char reached = ReachesTheKernel(call, other, path) ? 1 : 0;
        const unsigned char pixel[3] = {reached, 0, 0};
        sink(1, 1, pixel, "");
    }
    else
    {
        return false;
    }
    return true;
}
