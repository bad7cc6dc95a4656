// Where the default plug-in is looked for: beside the program, then in the
// library directories of the build and install trees relative to it.
#include "PluginLoader.h"

#include <sstream>

std::vector<std::string> DefaultPluginCandidates()
{
    const std::string base = ProgramDirectory();
    std::vector<std::string> candidates{base + VUDAV_HOST_PLUGIN_FILE};
    std::istringstream dirs(VUDAV_HOST_PLUGIN_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, ','))
    {
        const std::string candidate = base + dir + "/" + VUDAV_HOST_PLUGIN_FILE;
        bool known = false;
        for (const std::string& c : candidates)
        {
            known = known || c == candidate;
        }
        if (!dir.empty() && !known)
        {
            candidates.push_back(candidate);
        }
    }
    return candidates;
}
