// Ctrl-C on Windows: a console control handler, which the system runs on a
// thread of its own.
#include "AtomicFile.h"
#include "CancelEvent.h"

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<int> g_interrupts{0};

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    {
        return FALSE;
    }
    if (g_interrupts.fetch_add(1) == 0)
    {
        HANDLE event = CurrentCancelEvent();
        if (event != nullptr)
        {
            SetEvent(event);
        }
        std::fputs("\nvudavarezur: canceling; press Ctrl-C again to quit\n", stderr);
        // Windows' C runtime buffers stderr when it is not a console.
        std::fflush(stderr);
        return TRUE;
    }
    std::fputs("\nvudavarezur: interrupted\n", stderr);
    std::fflush(stderr);
    RemovePendingTemporary();
    CloseCancelEvent();
    // Ends at once, as _exit does on POSIX: ExitProcess from this thread
    // would run the DLLs' detach code while the main thread, stopped
    // anywhere, may hold their locks.
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}
} // namespace

void InstallInterruptHandler()
{
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}
