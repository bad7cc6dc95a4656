// The reference host's bitmap functions with its Lua heap refusing each
// allocation of a call in turn: NewBitmap and LoadBitmap once jumped past
// their new bitmap when wrapping it failed, and formatted their error texts
// inside the exception handler, where a memory error jumps out of it and
// leaves the exception behind. Now each call returns or raises its error,
// and nothing is left once the state is closed.
#include "BitmapScript.h"
#include "ImageScript.h"
#include "ScriptHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
using test_support::HostCancel;
using test_support::HostLibraries;
using test_support::ScriptHost;

struct HostHeapCase
{
    const char* label;
    const char* chunk; // run with the global "folder" set
    long refusals;
};

void PrintTo(const HostHeapCase& c, std::ostream* os)
{
    *os << c.label << ", " << c.refusals << " refused";
}

class HostHeapTest : public ::testing::TestWithParam<HostHeapCase>
{
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() /
                   ("vudav-host-heap-" + std::to_string(_getpid()));
        std::filesystem::create_directories(m_folder);
        ScriptHost host(HostCancel::kNone, HostLibraries::kBase);
        Prepare(host);
        ASSERT_EQ(0, host.RunChunk("local b = NewBitmap(3, 2, 3); b:Fill(10, 20, 30);"
                                   "SaveBitmap(b, folder .. '/in.png')"))
            << host.error;
    }

    void TearDown() override { std::filesystem::remove_all(m_folder); }

    void Prepare(ScriptHost& host)
    {
        RegisterBitmapType(host.L(), 1u << 20);
        RegisterImageFunctions(host.L(), 1u << 20);
        lua_pushstring(host.L(), m_folder.string().c_str());
        lua_setglobal(host.L(), "folder");
    }

    std::filesystem::path m_folder;
};

TEST_P(HostHeapTest, NothingIsLeftBehind)
{
    const HostHeapCase& c = GetParam();
    long total = 0;
    {
        ScriptHost host(HostCancel::kNone, HostLibraries::kBase);
        Prepare(host);
        const long before = host.allocations;
        ASSERT_EQ(0, host.RunChunk(c.chunk)) << host.error;
        total = host.allocations - before;
    }
    ASSERT_GT(total, 0);
    for (long allowed = 0; allowed <= total; ++allowed)
    {
        SCOPED_TRACE("allocation " + std::to_string(allowed) + " of " + std::to_string(total));
        {
            ScriptHost host(HostCancel::kNone, HostLibraries::kBase);
            Prepare(host);
            host.allowAllocations = allowed;
            host.refuseAllocations = c.refusals;
            const int status = host.RunChunk(c.chunk);
            host.allowAllocations = 0;
            host.refuseAllocations = 0;
            // -1: the chunk itself found no memory to compile in.
            EXPECT_TRUE(status == 0 || status == -1 || status == LUA_ERRMEM || status == LUA_ERRRUN)
                << status << " " << host.error;
            lua_settop(host.L(), 0);
            lua_gc(host.L(), LUA_GCCOLLECT, 0);
            EXPECT_EQ(0u, BitmapBuffer::LiveBuffers()) << "nothing reachable holds a bitmap";
        }
        EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, HostHeapTest,
    ::testing::Values(
        HostHeapCase{"NewBitmap", "NewBitmap(4, 4, 3)", 1},
        HostHeapCase{"NewBitmap", "NewBitmap(4, 4, 3)", 1000000},
        HostHeapCase{"LoadBitmap", "LoadBitmap(folder .. '/in.png')", 1},
        HostHeapCase{"LoadBitmap", "LoadBitmap(folder .. '/in.png')", 1000000},
        HostHeapCase{"LoadBitmap of a missing file", "pcall(LoadBitmap, folder .. '/none.png')", 1},
        HostHeapCase{"SaveBitmap to a missing folder",
                     "local b = NewBitmap(2, 2, 3); pcall(SaveBitmap, b, folder .. '/no/x.png')",
                     1}));
} // namespace
