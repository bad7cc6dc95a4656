/*
 * Deletes leftover temporaries by matching names in the output's folder and, where the path
 * resolves elsewhere, in the resolved target's folder, passing over file system errors.
 */
#include "BatchLeftovers.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void RemoveTemporaryFiles(const std::string& output)
{
    std::vector<fs::path> targets{fs::path(output)};
    std::error_code failure;
    const fs::path resolved = fs::canonical(output, failure);
    if (!failure && resolved != fs::absolute(output, failure))
    {
        targets.push_back(resolved);
    }
    for (const fs::path& target : targets)
    {
        const std::string prefix = target.filename().string() + ".tmp-";
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        fs::directory_iterator it(folder, failure), end;
        for (; !failure && it != end; it.increment(failure))
        {
            const std::string name = it->path().filename().string();
            // Exactly six characters must follow the prefix, as mkstemp makes them: for a.png,
            // a.png.tmp-Ab3dE9 matches and a.png.tmp-old stays.
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            {
                // A separate error code lets the scan continue after a failed removal.
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    }
}
