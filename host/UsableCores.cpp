/*
 * Counts the cores in the process's affinity mask, and falls back to the machine's core count when
 * that query fails or finds none.
 */
#include "UsableCores.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

unsigned UsableCores()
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
        // Each round clears the lowest set bit: 1011 becomes 1010, 1000, then 0, so three rounds
        // count three cores.
        for (; process != 0; process &= process - 1)
        {
            ++count;
        }
        return count;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}
