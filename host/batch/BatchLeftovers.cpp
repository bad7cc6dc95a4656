#include "BatchLeftovers.h"

#include "AtomicFile.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
constexpr std::size_t kTemporaryLength = sizeof kAtomicTemporaryPrefix - 1 + kAtomicTemporaryUnique;
} // namespace

bool IsTemporaryName(const std::string& name)
{
    return name.size() == kTemporaryLength && name.rfind(kAtomicTemporaryPrefix, 0) == 0;
}

std::vector<std::string> OpenTemporaryFiles(long pid)
{
    std::vector<std::string> open;
#if defined(__linux__)
    std::error_code failure;
    const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
    fs::directory_iterator it(descriptors, failure), end;
    for (; !failure && it != end; it.increment(failure))
    {
        std::error_code ignored;
        const fs::path file = fs::read_symlink(it->path(), ignored);
        if (!ignored && IsTemporaryName(file.filename().string()))
        {
            open.push_back(file.string());
        }
    }
#else
    (void)pid;
#endif
    return open;
}

std::vector<std::string> TemporaryFilesBeside(const std::string& output)
{
    std::vector<fs::path> folders{fs::path(output).parent_path()};
    std::error_code failure;
    const fs::path resolved = fs::canonical(output, failure);
    if (!failure)
    {
        folders.push_back(resolved.parent_path());
    }
    std::vector<std::string> found;
    for (const fs::path& folder : folders)
    {
        fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, failure), end;
        for (; !failure && it != end; it.increment(failure))
        {
            if (IsTemporaryName(it->path().filename().string()))
            {
                found.push_back(it->path().string());
            }
        }
    }
    return found;
}

void RemoveFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
    {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}
