// GlobalAlloc and GlobalFree for fixed blocks, off Windows.
#include "PlatformCalls.h"

#include "LastError.h"

#include <cstdlib>

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // Only fixed blocks exist here: a moveable block would need GlobalLock.
    if ((flags & GMEM_MOVEABLE) != 0)
    {
        vudav_platform::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr)
    {
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return block;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    return nullptr;
}
