/*
 * Finds the module that contains this function's own address, cuts its path after the last
 * separator and returns that as UTF-8.
 */
#include "CodeLocation.h"

#include <windows.h>

std::string CodeDirectory()
{
    HMODULE module = nullptr;
    // The reference count is left alone, so no FreeLibrary is owed.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&CodeDirectory), &module))
    {
        return std::string();
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length =
            ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
        {
            return std::string();
        }
        // A path that does not fit is cut and reported at the full buffer size, so 260 characters
        // grow to 520 and the call repeats.
        if (length < path.size())
        {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find_last_of(L"\\/") + 1);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), &narrow[0], size,
                          nullptr, nullptr);
    return narrow;
}
