// The Win32 calls the engine and its plug-ins use. On Windows they are the
// system's own; elsewhere the vudav_platform library provides functions of
// the same names and meaning:
//  - GlobalAlloc/GlobalFree: fixed blocks from the C heap, zero-filled with
//    GMEM_ZEROINIT (GPTR).
//  - Named events: a shared block per name, a file of mode 0600 in a
//    directory only the user may write ($XDG_RUNTIME_DIR or a private
//    vudav-<uid> directory), so only processes of the same user can open or
//    signal it.
//  - Sleep and _getpid.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>

#else

#include "VudavExport.h"

#include <cstddef>
#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using SIZE_T = std::size_t;
using HANDLE = void*;
using HGLOBAL = void*;
using LPCSTR = const char*;
using LPSECURITY_ATTRIBUTES = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x1F0003u

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ALREADY_EXISTS 183u

extern "C"
{

    VUDAV_PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
    VUDAV_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);

    VUDAV_PLATFORM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                           BOOL initialState, LPCSTR name);
    VUDAV_PLATFORM_API HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
    VUDAV_PLATFORM_API BOOL SetEvent(HANDLE event);
    VUDAV_PLATFORM_API BOOL ResetEvent(HANDLE event);
    VUDAV_PLATFORM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
    VUDAV_PLATFORM_API BOOL CloseHandle(HANDLE handle);
    VUDAV_PLATFORM_API DWORD GetLastError(void);

    VUDAV_PLATFORM_API void Sleep(DWORD milliseconds);
    VUDAV_PLATFORM_API int _getpid(void);

    // Not a Win32 call: removes the names of the named events this process
    // created and has not closed, for a process that ends from a signal
    // handler. Async-signal-safe; the handles stay valid.
    VUDAV_PLATFORM_API void UnlinkOwnedEventNames(void);

} // extern "C"

#endif
