// Sleep, _getpid and the last-error slot, off Windows.
#include "PlatformCalls.h"

#include "LastError.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace
{
// Each thread has its own slot, so a code stored on one thread is not seen on another, and a
// thread that has stored nothing reads ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

void vudav_platform::SetLastError(DWORD code)
{
    t_lastError = code;
}

DWORD GetLastError(void)
{
    return t_lastError;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int _getpid(void)
{
    return static_cast<int>(::getpid());
}
