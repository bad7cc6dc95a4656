// The calling thread's last error code, as GetLastError reports it.
#pragma once

#include "PlatformCalls.h"

namespace vudav_platform
{
void SetLastError(DWORD code);
}
