// Finding and loading the codec modules. A module is looked for only in
// the directories VUDAV_CODEC_MODULE_DIRS names relative to the library or
// program that holds this code, and loaded by its full path: neither the
// current directory nor an environment variable can put another in its
// place. Modules stay loaded until the process ends.
#include "CodecModule.h"
#include "CodeLocation.h"

#include <algorithm>
#include <map>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#if !defined(VUDAV_CODEC_MODULE_DIRS)
#define VUDAV_CODEC_MODULE_DIRS "."
#endif

namespace
{
#if defined(_WIN32)
constexpr const char* kModuleSuffix = ".dll";

std::wstring Wide(const std::string& text)
{
    // With -1 the length includes the ending null, so "hi" gives 3. A failed conversion gives 0,
    // and the one-character buffer below then shrinks to an empty string.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

bool Exists(const std::string& path)
{
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The module's own directory and the system's for the DLLs it needs; never
// the current directory or PATH.
CodecModuleEntry OpenModule(const std::string& path, std::string& error)
{
    HMODULE module =
        ::LoadLibraryExW(Wide(path).c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr)
    {
        error = "error " + std::to_string(::GetLastError());
        return nullptr;
    }
    auto entry = reinterpret_cast<CodecModuleEntry>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, kCodecModuleEntry)));
    if (entry == nullptr)
    {
        error = std::string("it has no ") + kCodecModuleEntry;
    }
    return entry;
}
#else
constexpr const char* kModuleSuffix = ".so";

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

CodecModuleEntry OpenModule(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves the module's functions at once, so a missing one is reported here and not
    // in the middle of a decode. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        const char* why = ::dlerror();
        // dlerror may return null, which must not be assigned to a std::string.
        error = why != nullptr ? why : "dlopen failed";
        return nullptr;
    }
    auto entry = reinterpret_cast<CodecModuleEntry>(::dlsym(module, kCodecModuleEntry));
    if (entry == nullptr)
    {
        error = std::string("it has no ") + kCodecModuleEntry;
    }
    return entry;
}
#endif

// The outcome of one load: either module is set and error is empty, or module is null and error
// holds the full message.
struct Loaded
{
    const CodecModule* module = nullptr;
    std::string error;
};

// Tries the directories in order. The first file that exists decides: if it fails to load or is of
// another build, later directories are not tried. Failures are returned, not thrown, so that the
// caller can keep them.
Loaded Load(const std::string& name)
{
    const std::string file = "vudav-codec-" + name + kModuleSuffix;
    const std::string directory = CodeDirectory();
    const std::string dirs = VUDAV_CODEC_MODULE_DIRS;
    std::string looked;
    // For "a,b" from is 0, then 2, then 4, which is past the size of 3 and ends the loop. The last
    // name has no comma, so npos is cut to the size.
    for (std::size_t from = 0; from <= dirs.size();)
    {
        const std::size_t comma = std::min(dirs.find(',', from), dirs.size());
        const std::string path = directory + dirs.substr(from, comma - from) + "/" + file;
        from = comma + 1;
        looked += (looked.empty() ? "" : ", ") + path;
        if (!Exists(path))
        {
            continue;
        }
        Loaded loaded;
        std::string why;
        const CodecModuleEntry entry = OpenModule(path, why);
        const CodecModule* module = entry != nullptr ? entry() : nullptr;
        if (module == nullptr)
        {
            loaded.error = "the codec module " + path + " cannot be loaded (" + why + ")";
        }
        else if (std::string(module->build) != kCodecModuleBuild ||
                 module->layout != kCodecModuleLayout)
        {
            // The two build names can be equal here, when just the layout differs.
            loaded.error = "the codec module " + path + " is of another build (" + module->build +
                           ", this is " + kCodecModuleBuild + ")";
        }
        else
        {
            loaded.module = module;
        }
        return loaded;
    }
    Loaded missing;
    missing.error = "the codec module " + file + " is missing (looked for " + looked + ")";
    return missing;
}
} // namespace

const CodecModule& LoadCodecModule(const char* name)
{
    static std::mutex mutex;
    static std::map<std::string, Loaded> modules;
    // Held during the load too, so threads asking for the same module at once load it once; a
    // request for another module waits as well.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = modules.find(name);
    if (found == modules.end())
    {
        // Failures are stored like successes, so a module file added later is not noticed by this
        // process. If Load itself throws, nothing is stored and the next call tries again.
        found = modules.emplace(name, Load(name)).first;
    }
    if (found->second.module == nullptr)
    {
        throw ImageError(found->second.error);
    }
    return *found->second.module;
}

void RethrowCodecCall(const CodecCall& call)
{
    switch (call.status)
    {
    case CodecCall::Status::Done:
        return;
    case CodecCall::Status::OutOfMemory:
        // Kept apart from ImageError so that handlers for unusable files, such as CanUsePhoto's,
        // do not swallow it.
        throw std::bad_alloc();
    default:
        throw ImageError(call.error);
    }
}
