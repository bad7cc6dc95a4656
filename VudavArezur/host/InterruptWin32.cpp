// Ctrl-C on Windows: a console control handler, which the system runs on a
// thread of its own.
#include "CancelEvent.h"

#include <atomic>
#include <cstdio>

namespace
{
HANDLE g_cancelEvent = nullptr;
std::atomic<int> g_interrupts{0};

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    {
        return FALSE;
    }
    if (g_interrupts.fetch_add(1) == 0)
    {
        SetEvent(g_cancelEvent);
        std::fputs("\nvudavarezur: canceling; press Ctrl-C again to quit\n", stderr);
        // Windows' C runtime buffers stderr when it is not a console.
        std::fflush(stderr);
        return TRUE;
    }
    std::fputs("\nvudavarezur: interrupted\n", stderr);
    std::fflush(stderr);
    CloseCancelEvent();
    // Ends at once, as _exit does on POSIX: ExitProcess from this thread
    // would run the DLLs' detach code while the main thread, stopped
    // anywhere, may hold their locks.
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}
} // namespace

void InstallInterruptHandler(HANDLE event)
{
    g_cancelEvent = event;
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}
