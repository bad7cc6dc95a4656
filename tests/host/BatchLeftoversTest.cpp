// The batch removes what SaveBitmap's atomic writer leaves when a worker is
// killed while writing: the writer's own temporary file, and nothing else.
#include "BatchLeftovers.h"
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BatchLeftovers, RemovesTheTemporaryFileOfAnUnfinishedWrite)
{
    const fs::path folder = "batch_leftovers";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string output = (folder / "photo.jpg").string();
    for (const char* other : {"photo.jpg.tmp-toolong", "other.jpg.tmp-Ab12Cd", "photo.png"})
    {
        std::ofstream(folder / other).put('x');
    }
    // The name the writer gives its temporary file, left as a killed writer
    // leaves it: closed (Windows removes no open file).
    std::string temporary;
    {
        AtomicFile unfinished(output);
        for (const std::string& name : Names(folder))
        {
            if (name.rfind("photo.jpg.tmp-", 0) == 0 && name != "photo.jpg.tmp-toolong")
            {
                temporary = name;
            }
        }
    }
    ASSERT_FALSE(temporary.empty());
    std::ofstream(folder / temporary).put('x');
    ASSERT_EQ(Names(folder).size(), 4u);

    RemoveTemporaryFiles(output);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"other.jpg.tmp-Ab12Cd",
                                                       "photo.jpg.tmp-toolong", "photo.png"}));
}
} // namespace
