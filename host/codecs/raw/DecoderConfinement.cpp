// The helper's seccomp filter on Linux (x86-64 and arm64): a classic BPF
// program that allows a short list of calls, some only with the argument
// bits that keep them harmless, and fails every other call with EPERM.
#include "DecoderConfinement.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

} // namespace

bool ConfineDecoder()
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
// No filter is written for this system: the helper is apart, not confined.
bool ConfineDecoder()
{
    return true;
}
#endif
