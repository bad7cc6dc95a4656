// The helper's seccomp filter on Linux (x86-64 and arm64): a classic BPF
// program that allows a short list of calls, some only with the argument
// bits that keep them harmless, and fails every other call with EPERM.
#include "DecoderConfinement.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <sys/mman.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
namespace
{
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
    explicit FilterProgram(std::uint32_t denied) : m_denied(denied)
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

    // One accepted form of an argument: its low 32 bits, masked with mask,
    // equal value (the kernel reads no more of an int or a pid, nor flags
    // beyond those checked here).
    struct Match
    {
        std::uint32_t mask;
        std::uint32_t value;
    };

    // Allows call when its argument matches one of matches.
    void AllowWhen(long call, unsigned argument, std::initializer_list<Match> matches)
    {
        AllowWhen(call, argument, matches, m_denied);
    }

    // The same, with another answer than the filter's refusal otherwise.
    void AllowWhen(long call, unsigned argument, std::initializer_list<Match> matches,
                   std::uint32_t otherwise)
    {
        const auto n = static_cast<std::uint8_t>(matches.size());
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0,
                     static_cast<std::uint8_t>(3 * n + 2)));
        std::uint8_t left = n;
        for (const Match& match : matches)
        {
            Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(argument)));
            Add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, match.mask));
            Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, match.value,
                         static_cast<std::uint8_t>(3 * left - 2), 0));
            --left;
        }
        Add(BPF_STMT(BPF_RET | BPF_K, otherwise));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    bool Install()
    {
        Add(BPF_STMT(BPF_RET | BPF_K, m_denied));
        sock_fprog program = {static_cast<unsigned short>(m_code.size()), m_code.data()};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    void Add(sock_filter instruction)
    {
        m_code.push_back(instruction);
    }

    std::uint32_t m_denied;
    std::vector<sock_filter> m_code;
};

// What the helper may call, and with which arguments. Every call here names
// at most a descriptor the helper has, memory of its own, a thread of its
// own or a clock; none names a path or another process.
//   mmap            flags with MAP_ANONYMOUS: memory, no file (fd ignored)
//   munmap, mremap, mprotect, madvise, brk
//                   any: they act on its own address space only
//   clone           flags with CLONE_THREAD and no CLONE_NEW*: threads
//   clone3          ENOSYS: its flags are in memory, out of the filter's
//                   reach; the C library falls back to clone
//   futex, set_robust_list, rseq
//                   any: words of its own memory (it maps nothing shared)
//   sched_getaffinity  pid 0 or its own pid; ENOSYS for any other, as
//                   the C library asks it for each of its threads by id
//                   and takes ENOSYS as "no affinity to report"
//   sched_yield, gettid, getpid, exit, exit_group, restart_syscall
//                   no argument that names anything
//   tgkill          thread group = its own pid: signals to its own threads
//                   (raise, abort); kill and tkill, which can name any
//                   process or thread, are refused
//   rt_sigprocmask, rt_sigaction, rt_sigreturn, sigaltstack
//                   any: its own signal state
//   clock_gettime, clock_nanosleep
//                   clock 0 to 15, the system's clocks: the negative ids
//                   name another process's or thread's CPU time
//   nanosleep, getrandom
//                   any: no argument that names anything
//   close, fstat, write, pwrite64
//                   any descriptor: the table holds only what the host gave
//                   it (standard error, the image's memory file, the report
//                   pipe, /dev/null) and pipes of its own
//   pipe2, pipe     any: pipes of its own (the sanitizers' memory checks)
// Refused: newfstatat (and statx, stat...), as seccomp cannot read the path
// it names: even with AT_EMPTY_PATH, an absolute or non-empty path is
// resolved. The C library's fstat() is newfstatat(fd, "", AT_EMPTY_PATH)
// and so fails under the filter; the helper calls it only before.
// clang-format off
constexpr long kAllowedCalls[] = {
    __NR_munmap, __NR_mremap, __NR_mprotect, __NR_madvise, __NR_brk,
    __NR_futex, __NR_set_robust_list, __NR_sched_yield,
    __NR_gettid, __NR_getpid, __NR_rt_sigprocmask, __NR_rt_sigaction,
    __NR_rt_sigreturn, __NR_sigaltstack, __NR_exit, __NR_exit_group,
    __NR_nanosleep, __NR_getrandom,
    __NR_close, __NR_fstat, __NR_restart_syscall, __NR_write, __NR_pwrite64, __NR_pipe2,
#ifdef __NR_rseq
    __NR_rseq,
#endif
#ifdef __NR_pipe
    __NR_pipe,
#endif
};
// clang-format on

// The flags that put a new thread in namespaces of its own.
constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                          CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                          CLONE_NEWNET;
// The system's clocks are 0 to 11; CPU-time clocks are negative.
constexpr std::uint32_t kSystemClocks = 0xFu;

} // namespace

bool ConfineDecoder()
{
    const auto self = static_cast<std::uint32_t>(::getpid());
    FilterProgram filter(SECCOMP_RET_ERRNO | EPERM);
    filter.AllowWhen(__NR_mmap, 3, {{MAP_ANONYMOUS, MAP_ANONYMOUS}});
    filter.AllowWhen(__NR_clone, 0, {{CLONE_THREAD | kNamespaceFlags, CLONE_THREAD}});
#ifdef __NR_clone3
    filter.Answer(__NR_clone3, SECCOMP_RET_ERRNO | ENOSYS);
#endif
    filter.AllowWhen(__NR_tgkill, 0, {{~0u, self}});
    filter.AllowWhen(__NR_sched_getaffinity, 0, {{~0u, 0}, {~0u, self}},
                     SECCOMP_RET_ERRNO | ENOSYS);
    filter.AllowWhen(__NR_clock_gettime, 0, {{~kSystemClocks, 0}});
    filter.AllowWhen(__NR_clock_nanosleep, 0, {{~kSystemClocks, 0}});
    for (long call : kAllowedCalls)
    {
        filter.Allow(call);
    }
    return filter.Install();
}
#else
// No filter is written for this system: the helper is apart, not confined.
bool ConfineDecoder()
{
    return true;
}
#endif
