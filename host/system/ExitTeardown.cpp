#include "ExitTeardown.h"

#if defined(VUDAV_EXIT_TEARDOWN_HELPER)

#include <atomic>
#include <cerrno>
#include <csignal>
#include <new>

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr std::size_t kHelperStack = 64 * 1024;
constexpr long kPidfdOpen = 434;  // pidfd_open, Linux 5.3
constexpr long kCloseRange = 436; // close_range, Linux 5.9
constexpr long kFallbackDescriptors = 4096;

// What the helper is given, in memory of its own.
struct HelperStart
{
    long process; // a pidfd of this process
    std::atomic<int> ready;
};

// System calls made without the C library, which would keep errno in the
// thread-local memory of the thread that started the helper.
long RawCall(long number, long a, long b = 0, long c = 0, long d = 0, long e = 0)
{
#if defined(__x86_64__)
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return result;
#else
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    register long x4 asm("x4") = e;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
#endif
}

// The helper: closes every descriptor but the process's pidfd (so that
// readers of the process's output see its end when it exits), then waits
// until the process has exited, every thread of it (a thread still leaving
// the address space would wait for the teardown), and exits.
int HoldAddressSpace(void* arg)
{
    auto* start = static_cast<HelperStart*>(arg);
    const long keep = start->process;
    if (RawCall(kCloseRange, 0, keep - 1) != 0 || RawCall(kCloseRange, keep + 1, ~0u) != 0)
    {
        for (long fd = 0; fd < kFallbackDescriptors; ++fd)
        {
            if (fd != keep)
            {
                RawCall(SYS_close, fd);
            }
        }
    }
    start->ready.store(1, std::memory_order_release);
    pollfd exited{static_cast<int>(keep), POLLIN, 0};
    for (;;)
    {
        const long got = RawCall(SYS_ppoll, reinterpret_cast<long>(&exited), 1);
        if (got > 0 || (got < 0 && got != -EINTR))
        {
            break;
        }
    }
    RawCall(SYS_exit, 0);
    return 0;
}
} // namespace

bool LeaveTeardownToHelper()
{
    // Closed on exec, so no program this one starts holds it.
    const long process = ::syscall(kPidfdOpen, ::getpid(), 0);
    if (process < 0)
    {
        return false;
    }
    void* area = ::mmap(nullptr, kHelperStack, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (area == MAP_FAILED)
    {
        ::close(static_cast<int>(process));
        return false;
    }
    auto* start = new (area) HelperStart{process, {0}};
    // The helper starts with every signal blocked: it shares this process's
    // memory and must never run its handlers. It sends no signal when it
    // ends (this process never waits for it).
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int helper =
        ::clone(&HoldAddressSpace, static_cast<char*>(area) + kHelperStack, CLONE_VM, start);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(static_cast<int>(process));
    if (helper == -1)
    {
        ::munmap(area, kHelperStack);
        return false;
    }
    // Once it has closed its copies of this process's descriptors.
    while (start->ready.load(std::memory_order_acquire) == 0)
    {
        int status = 0;
        if (::waitpid(helper, &status, WNOHANG | __WCLONE) == helper)
        {
            return false;
        }
        ::sched_yield();
    }
    return true;
}

#else

bool LeaveTeardownToHelper()
{
    return false;
}

#endif
