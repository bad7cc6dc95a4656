// Sets VUDAVAREZUR_CORES for the tests' process, or unsets it (null).
#pragma once

#include "UsableCores.h"

#include <cstdlib>

inline void SetCoresCap(const char* value)
{
#if defined(_WIN32)
    _putenv_s(kCoresVariable, value == nullptr ? "" : value);
#else
    if (value == nullptr)
    {
        unsetenv(kCoresVariable);
    }
    else
    {
        setenv(kCoresVariable, value, 1);
    }
#endif
}
