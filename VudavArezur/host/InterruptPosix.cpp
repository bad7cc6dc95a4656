// Ctrl-C off Windows: a SIGINT handler. The first signal sets the event, one
// atomic store into shared memory, safe inside a signal handler. The second
// wakes a watcher thread through a pipe, which closes the event (removing
// its name) and ends the program; closing is not safe inside the handler.
#include "CancelEvent.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int kInterruptedStatus = 130;

HANDLE g_cancelEvent = nullptr;
volatile std::sig_atomic_t g_interrupts = 0;
int g_wakeUp[2] = {-1, -1};

void Say(const char* text, std::size_t length)
{
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

void OnInterrupt(int)
{
    const int saved = errno;
    if (g_interrupts == 0)
    {
        g_interrupts = 1;
        SetEvent(g_cancelEvent);
        static const char text[] = "\nvudavarezur: canceling; press Ctrl-C again to quit\n";
        Say(text, sizeof text - 1);
        errno = saved;
        return;
    }
    static const char text[] = "\nvudavarezur: interrupted\n";
    Say(text, sizeof text - 1);
    const char byte = 1;
    if (g_wakeUp[1] < 0 || ::write(g_wakeUp[1], &byte, 1) != 1)
    {
        ::_exit(kInterruptedStatus);
    }
    errno = saved;
}

void WatchForQuit()
{
    char byte = 0;
    while (::read(g_wakeUp[0], &byte, 1) < 0 && errno == EINTR)
    {
    }
    CloseCancelEvent();
    ::_exit(kInterruptedStatus);
}

bool StartWatcher()
{
    if (::pipe(g_wakeUp) != 0)
    {
        return false;
    }
    try
    {
        std::thread(&WatchForQuit).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        ::close(g_wakeUp[0]);
        ::close(g_wakeUp[1]);
        g_wakeUp[0] = g_wakeUp[1] = -1;
        return false;
    }
}
} // namespace

void InstallInterruptHandler(HANDLE event)
{
    g_cancelEvent = event;
    // Without the watcher the second Ctrl-C ends the program at once.
    StartWatcher();
    struct sigaction action = {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}
