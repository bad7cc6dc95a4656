// Ctrl-C, SIGTERM and SIGHUP off Windows. The first Ctrl-C sets the cancel
// event, one atomic store into shared memory. The second, and any SIGTERM
// or SIGHUP, ends the program at once: the handler removes the temporary
// file of a save under way and the names of this process's events (both
// plain unlink calls, safe inside a signal handler), then exits with status
// 130 after Ctrl-C, or dies of the signal itself otherwise. The other
// signals that end a program by default (SIGQUIT, SIGPIPE, a file size or
// CPU time limit's SIGXFSZ and SIGXCPU, ...) end it the same way, and the
// faults (SIGSEGV, SIGABRT, ...) remove the temporary file before the
// handler that was there before (the system's, or a sanitizer's) takes
// them. Only SIGKILL and SIGSTOP cannot be caught: see the README.
#include "AtomicFile.h"
#include "CancelEvent.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace
{
constexpr int kInterruptedStatus = 130;

// Signals that end the program by default, besides SIGINT, SIGTERM and
// SIGHUP; the profilers' timer signals are left to them.
constexpr int kEndingSignals[] = {SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};
// Faults and abort(), whose handlers before this one run after it.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_beforeFault[sizeof kFaultSignals / sizeof kFaultSignals[0]];

volatile std::sig_atomic_t g_interrupts = 0;

void Say(const char* text, std::size_t length)
{
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

[[noreturn]] void EndBySignal(int signal)
{
    RemovePendingTemporary();
    UnlinkOwnedEventNames();
    if (signal == SIGINT)
    {
        ::_exit(kInterruptedStatus);
    }
    // Die of the signal, as a caller such as a shell expects.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void OnSignal(int signal)
{
    const int saved = errno;
    if (signal == SIGINT && g_interrupts == 0)
    {
        g_interrupts = 1;
        HANDLE event = CurrentCancelEvent();
        if (event != nullptr)
        {
            SetEvent(event);
        }
        static const char text[] = "\nvudavarezur: canceling; press Ctrl-C again to quit\n";
        Say(text, sizeof text - 1);
        errno = saved;
        return;
    }
    if (signal == SIGINT)
    {
        static const char text[] = "\nvudavarezur: interrupted\n";
        Say(text, sizeof text - 1);
    }
    EndBySignal(signal);
}

// Removes the temporary file, then hands the fault to the handler before
// this one: a fault repeats as its instruction runs again; a signal that
// was sent, or raised by abort(), is raised again and comes once this
// handler returns.
void OnFault(int signal, siginfo_t* info, void*)
{
    RemovePendingTemporary();
    for (std::size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i)
    {
        if (kFaultSignals[i] == signal)
        {
            ::sigaction(signal, &g_beforeFault[i], nullptr);
        }
    }
    if (info == nullptr || info->si_code <= 0)
    {
        ::raise(signal);
    }
}
} // namespace

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits for the first to end.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    auto install = [&action](int signal)
    {
        // A signal that the caller ignores (nohup, a background job) stays
        // ignored.
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        {
            return;
        }
        ::sigaction(signal, &action, nullptr);
    };
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        install(signal);
    }
    for (int signal : kEndingSignals)
    {
        install(signal);
    }
    struct sigaction fault = {};
    fault.sa_sigaction = &OnFault;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    for (std::size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i)
    {
        ::sigaction(kFaultSignals[i], &fault, &g_beforeFault[i]);
    }
}
