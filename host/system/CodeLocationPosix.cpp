#include "CodeLocation.h"

#include <dlfcn.h>
#include <unistd.h>

std::string CodeDirectory()
{
    // The library's absolute path; for code linked into the program, which
    // the loader may name relative to where it started, the program's.
    Dl_info info = {};
    std::string module;
    if (::dladdr(reinterpret_cast<void*>(&CodeDirectory), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/')
    {
        module = info.dli_fname;
    }
    else
    {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        module.assign(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return module.substr(0, module.rfind('/') + 1);
}
