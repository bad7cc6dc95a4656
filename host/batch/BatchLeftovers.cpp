/*
 * Recognises temporary files by name and finds those of one process, so that they can be removed
 * after it has gone. PidPartLength holds the only knowledge of the name's layout, and the other
 * functions build on it. Files are found in two ways: through the descriptors a live process has
 * open, or by searching the folders an output may be saved in.
 */
#include "BatchLeftovers.h"

#include "AtomicFile.h"

#include <climits>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
// sizeof counts the terminating zero, which is no part of the prefix.
constexpr std::size_t kPrefixLength = sizeof kAtomicTemporaryPrefix - 1;
// Process ids in decimal are at most this long (32-bit values).
constexpr std::size_t kMaxPidDigits = 10;

// The length of the process id and its '-' after the prefix: 0 for a name
// without one, npos for no temporary name at all.
std::size_t PidPartLength(const std::string& name)
{
    // rfind with position 0 tests only the start of the name.
    if (name.rfind(kAtomicTemporaryPrefix, 0) != 0 ||
        name.size() < kPrefixLength + kAtomicTemporaryUnique)
    {
        return std::string::npos;
    }
    // What lies between the prefix and the unique ending: for process 4711 it is "4711-", so
    // middle is 5.
    const std::size_t middle = name.size() - kPrefixLength - kAtomicTemporaryUnique;
    if (middle == 0)
    {
        return 0;
    }
    // At least one digit and the '-' are needed, and at most ten digits and the '-', so middle
    // runs from 2 to 11.
    if (middle < 2 || middle > kMaxPidDigits + 1 || name[kPrefixLength + middle - 1] != '-')
    {
        return std::string::npos;
    }
    for (std::size_t i = kPrefixLength; i < kPrefixLength + middle - 1; ++i)
    {
        if (name[i] < '0' || name[i] > '9')
        {
            return std::string::npos;
        }
    }
    return middle;
}
} // namespace

bool IsTemporaryName(const std::string& name)
{
    return PidPartLength(name) != std::string::npos;
}

long TemporaryWriter(const std::string& name)
{
    const std::size_t middle = PidPartLength(name);
    if (middle == std::string::npos || middle == 0)
    {
        return 0;
    }
    unsigned long long pid = 0;
    for (std::size_t i = kPrefixLength; i < kPrefixLength + middle - 1; ++i)
    {
        pid = pid * 10 + static_cast<unsigned>(name[i] - '0');
        // Where long has 32 bits, ten digits can exceed it: 4294967295 gives 0, the same answer as
        // a name without a process id.
        if (pid > static_cast<unsigned long long>(LONG_MAX))
        {
            return 0;
        }
    }
    return static_cast<long>(pid);
}

std::vector<std::string> OpenTemporaryFiles(long pid)
{
    std::vector<std::string> open;
#if defined(__linux__)
    std::error_code failure;
    const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
    // If the process has ended or its folder may not be read, failure is set, the loop does not
    // start and the list stays empty.
    fs::directory_iterator it(descriptors, failure), end;
    for (; !failure && it != end; it.increment(failure))
    {
        std::error_code ignored;
        // Each entry is a symbolic link to what the descriptor has open; sockets and pipes have
        // link texts that fail the name test.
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
    // canonical needs an existing file, so before the first save only the folder from the path
    // itself is searched. For an ordinary file both entries can be the same folder, and its files
    // are then listed twice.
    const fs::path resolved = fs::canonical(output, failure);
    if (!failure)
    {
        folders.push_back(resolved.parent_path());
    }
    std::vector<std::string> found;
    for (const fs::path& folder : folders)
    {
        // A bare file name has an empty parent, which stands for the current folder. The
        // constructor sets failure anew, so an error from canonical or from the previous folder
        // does not stop this search.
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

std::vector<std::string> TemporaryFilesOf(long pid, const std::string& output)
{
    std::vector<std::string> own;
    if (output.empty())
    {
        return own;
    }
    for (const std::string& path : TemporaryFilesBeside(output))
    {
        // Names without a process id give 0 and so match no real process.
        if (TemporaryWriter(fs::path(path).filename().string()) == pid)
        {
            own.push_back(path);
        }
    }
    return own;
}

void RemoveFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
    {
        std::error_code ignored;
        // Removing a path that is already gone is no error, so duplicates in the list do no harm,
        // and one failure does not keep the rest from being removed.
        fs::remove(path, ignored);
    }
}
