/*
 * Opens a plug-in with dlopen, runs its entry point on the caller's Lua state, and finds the
 * program's own path through /proc. A module is closed again only when it lacks the entry point.
 */
#include "PluginLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace
{
using RegisterFunction = int (*)(lua_State*);
}

bool LoadPluginModule(const std::string& path, lua_State* L, std::string& error)
{
    // A bare file name would make dlopen search the library path; the user
    // means a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        // dlerror clears its message once read, so a second call would return null.
        const char* reason = ::dlerror();
        error = "cannot load the plug-in '" + path + "': " + (reason ? reason : "unknown error");
        return false;
    }
    auto entry = reinterpret_cast<RegisterFunction>(::dlsym(module, "register_in_engine"));
    if (entry == nullptr)
    {
        error = "the plug-in '" + path + "' has no register_in_engine";
        ::dlclose(module);
        return false;
    }
    entry(L);
    return true;
}

std::string ProgramFile()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator; the returned length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string ProgramDirectory()
{
    const std::string path = ProgramFile();
    // With no slash, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.rfind('/') + 1);
}
