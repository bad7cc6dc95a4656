// The batch finds and removes what SaveBitmap's atomic writer leaves when a
// worker is killed while writing: the writer's own temporary file, and
// nothing else.
#include "BatchLeftovers.h"
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <process.h>
#define VUDAV_GETPID _getpid
#else
#include <unistd.h>
#define VUDAV_GETPID ::getpid
#endif

namespace fs = std::filesystem;

namespace
{
// Reduces paths to sorted file names, since neither directory order nor the way the folder is
// spelled may decide a comparison.
std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
    {
        names.push_back(fs::path(path).filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        paths.push_back(entry.path().string());
    }
    return Names(paths);
}

// The last part must have exactly six characters: Ab12C has five and Ab12Cde seven, and both are
// refused. An empty id, one with a letter in it or one of eleven digits makes the whole name
// foreign.
TEST(BatchLeftovers, TemporaryNames)
{
    // name, a temporary name, the process id it carries
    const struct
    {
        const char* name;
        bool temporary;
        // 0 stands for no usable id, also in a name that is temporary. 4294967295 comes back as
        // itself where long has 64 bits and as 0 where it has 32, as on Windows.
        long writer;
    } cases[] = {
        {".vudavarezur-4711-Ab12Cd", true, 4711},
        {".vudavarezur-1-Ab12Cd", true, 1},
        {".vudavarezur-4294967295-Ab12Cd", true, 4294967295 <= LONG_MAX ? 4294967295 : 0},
        {".vudavarezur-Ab12Cd", true, 0},
        {".vudavarezur-Ab12C", false, 0},
        {".vudavarezur-Ab12Cde", false, 0},
        {".vudavarezur--Ab12Cd", false, 0},
        {".vudavarezur-47x1-Ab12Cd", false, 0},
        {".vudavarezur-4711_Ab12Cd", false, 0},
        {".vudavarezur-12345678901-Ab12Cd", false, 0},
        {"vudavarezur-4711-Ab12Cd", false, 0},
        {"photo.jpg", false, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
        EXPECT_EQ(TemporaryWriter(c.name), c.writer) << c.name;
    }
}

TEST(BatchLeftovers, TheWritersProcessIdIsInItsTemporaryName)
{
    const fs::path folder = "batch_leftovers_pid";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string output = (folder / "photo.jpg").string();
    // Stays alive to the end of the test, so its temporary file is there for each search below.
    AtomicFile unfinished(output);
    const std::vector<std::string> beside = TemporaryFilesBeside(output);
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(TemporaryWriter(fs::path(beside[0]).filename().string()),
              static_cast<long>(VUDAV_GETPID()));
    // The same folder searched by id: the own id finds the file, while the next id up and an empty
    // output path find nothing.
    EXPECT_EQ(TemporaryFilesOf(static_cast<long>(VUDAV_GETPID()), output), beside);
    EXPECT_TRUE(TemporaryFilesOf(static_cast<long>(VUDAV_GETPID()) + 1, output).empty());
    EXPECT_TRUE(TemporaryFilesOf(static_cast<long>(VUDAV_GETPID()), "").empty());
}

TEST(BatchLeftovers, FindsAndRemovesTheWritersOwnTemporaryFile)
{
    const fs::path folder = "batch_leftovers";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string output = (folder / "photo.jpg").string();
    // Near misses that must survive: toolong has seven characters where six are due, photo.png is
    // another picture, and the last name lacks the dash and all after it.
    for (const char* other : {".vudavarezur-toolong", "photo.png", ".vudavarezur"})
    {
        std::ofstream(folder / other).put('x');
    }
    // The name alone leaves the scope below. The AtomicFile is destroyed there, and the file is
    // then written again by hand under the same name.
    std::string temporary;
    {
        AtomicFile unfinished(output);
        const std::vector<std::string> beside = TemporaryFilesBeside(output);
        ASSERT_EQ(beside.size(), 1u);
        temporary = fs::path(beside[0]).filename().string();
#if defined(__linux__)
        // The three other files were closed as soon as they were written, so the one open
        // temporary file of this process is the AtomicFile's.
        EXPECT_EQ(Names(OpenTemporaryFiles(VUDAV_GETPID())), (std::vector<std::string>{temporary}));
#endif
    }
    // Left as a killed writer leaves it: closed (Windows removes no open file).
    std::ofstream(folder / temporary).put('x');
    RemoveFiles(TemporaryFilesBeside(output));
    // The output photo.jpg is absent too, as the save was never completed.
    EXPECT_EQ(Listing(folder),
              (std::vector<std::string>{".vudavarezur", ".vudavarezur-toolong", "photo.png"}));
}
} // namespace
