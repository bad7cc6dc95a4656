/*
 * Counts the cores the system grants this process, then lowers the count to the environment's cap;
 * a cap above the count changes nothing.
 */
#include "UsableCores.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace
{
unsigned SystemCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    {
        unsigned count = 0;
        // Each round clears the lowest set bit, so mask 1011 counts 3.
        for (; process != 0; process &= process - 1)
        {
            ++count;
        }
        return count;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell.
    return cores == 0 ? 1 : cores;
}

// The cap from the environment; 0 for none or for anything but a positive
// whole number.
unsigned CoresCap()
{
    const char* text = std::getenv(kCoresVariable);
    // strtoul would skip spaces and accept a sign, turning "-1" into a huge value.
    if (text == nullptr || *text < '0' || *text > '9')
    {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long cap = std::strtoul(text, &end, 10);
    // "8x" stops at the x and is refused; more than 4096 is ignored, not clamped.
    return errno == 0 && *end == '\0' && cap <= 4096 ? static_cast<unsigned>(cap) : 0;
}
} // namespace

unsigned UsableCores()
{
    const unsigned cores = SystemCores();
    const unsigned cap = CoresCap();
    return cap != 0 && cap < cores ? cap : cores;
}
