/*
 * Opens a plug-in with LoadLibrary, runs its entry point on the caller's Lua state, and asks the
 * system for the program's own path. A module is freed again only when it lacks the entry point.
 */
#include "PluginLoader.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace
{
using RegisterFunction = int (*)(lua_State*);
}

bool LoadPluginModule(const std::string& path, lua_State* L, std::string& error)
{
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr)
    {
        error = "cannot load the plug-in '" + path + "': error " + std::to_string(::GetLastError());
        return false;
    }
    // Through void(*)(), the generic function pointer type: FARPROC has no
    // parameters of its own.
    auto entry = reinterpret_cast<RegisterFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, "register_in_engine")));
    if (entry == nullptr)
    {
        error = "the plug-in '" + path + "' has no register_in_engine";
        ::FreeLibrary(module);
        return false;
    }
    entry(L);
    return true;
}

std::string ProgramFile()
{
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it counts as not found.
    if (length == 0 || length >= MAX_PATH)
    {
        return std::string();
    }
    return std::string(buffer, length);
}

std::string ProgramDirectory()
{
    const std::string path = ProgramFile();
    // Accepts both separators; with neither, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of("\\/") + 1);
}
