// Ctrl-C off Windows: a SIGINT handler. Setting the event is one atomic
// store into shared memory, safe inside a signal handler.
#include "CancelEvent.h"

#include <csignal>
#include <unistd.h>

namespace
{
HANDLE g_cancelEvent = nullptr;
volatile std::sig_atomic_t g_interrupts = 0;

void Say(const char* text, std::size_t length)
{
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

void OnInterrupt(int)
{
    if (g_interrupts == 0)
    {
        g_interrupts = 1;
        SetEvent(g_cancelEvent);
        static const char text[] = "\nvudavarezur: canceling; press Ctrl-C again to quit\n";
        Say(text, sizeof text - 1);
        return;
    }
    static const char text[] = "\nvudavarezur: interrupted\n";
    Say(text, sizeof text - 1);
    ::_exit(130);
}
} // namespace

void InstallInterruptHandler(HANDLE event)
{
    g_cancelEvent = event;
    struct sigaction action = {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}
