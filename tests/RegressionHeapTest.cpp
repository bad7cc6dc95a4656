// The host's Lua heap refuses each allocation of a call in turn (then that
// one alone, or every one from there on): whatever the call makes of it, it
// returns (or raises the memory error), a result it gives is whole, and
// nothing is left behind once the state is closed.
#include "RegressionHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using regression::ScriptHost;

struct HeapCase
{
    const char* function;
    unsigned height;
    long refusals; // from the refused allocation on
};

void PrintTo(const HeapCase& c, std::ostream* os)
{
    *os << c.function << " of " << c.height << " rows, " << c.refusals << " refused";
}

bool IsColorCorrection(const HeapCase& c)
{
    return std::string(c.function) == "ColorCorrection";
}

// The source and, for ColorCorrection, the offsets; returns the count.
int PushArguments(ScriptHost& host, const HeapCase& c)
{
    BitmapBuffer* source = host.PushBitmap(4, c.height, 12);
    unsigned char* rows = source->Lock(0, c.height);
    for (unsigned i = 0; i < 12 * c.height; ++i)
    {
        rows[i] = static_cast<unsigned char>(i * 37);
    }
    source->Unlock(rows);
    lua_pushvalue(host.L, -1);
    lua_setglobal(host.L, "source"); // the call consumes its arguments
    if (!IsColorCorrection(c))
    {
        return 1;
    }
    lua_createtable(host.L, 3, 0);
    for (int i = 1; i <= 3; ++i)
    {
        lua_pushinteger(host.L, 10 * i);
        lua_rawseti(host.L, -2, i);
    }
    return 2;
}

class EveryAllocationTest : public ::testing::TestWithParam<HeapCase>
{
};

TEST_P(EveryAllocationTest, NothingIsLeftBehind)
{
    const HeapCase& c = GetParam();
    long total = 0;
    {
        ScriptHost host;
        const int nargs = PushArguments(host, c);
        const long before = host.allocations;
        ASSERT_EQ(0, host.Call(c.function, nargs)) << host.error;
        ASSERT_EQ(1, host.results);
        total = host.allocations - before;
    }
    ASSERT_GT(total, 0);
    for (long allowed = 0; allowed <= total; ++allowed)
    {
        SCOPED_TRACE("allocation " + std::to_string(allowed) + " of " + std::to_string(total));
        {
            ScriptHost host;
            const int nargs = PushArguments(host, c);
            host.allowAllocations = allowed;
            host.refuseAllocations = c.refusals;
            const int status = host.Call(c.function, nargs);
            host.allowAllocations = 0;
            host.refuseAllocations = 0;
            EXPECT_TRUE(status == 0 || status == LUA_ERRMEM) << status << " " << host.error;
            ASSERT_TRUE(host.results == 0 || host.results == 1) << host.results;
            if (host.results == 1 && IsColorCorrection(c))
            {
                ASSERT_EQ(LUA_TUSERDATA, lua_type(host.L, -1));
                const auto* record = static_cast<LBitmap*>(lua_touserdata(host.L, -1));
                ASSERT_NE(nullptr, record->bitmap);
                EXPECT_EQ(c.height, record->bitmap->height);
            }
            else if (host.results == 1)
            {
                ASSERT_EQ(LUA_TTABLE, lua_type(host.L, -1));
                EXPECT_EQ(3u, lua_objlen(host.L, -1));
            }
            lua_gc(host.L, LUA_GCCOLLECT, 0);
            const bool newBitmap = host.results == 1 && IsColorCorrection(c);
            EXPECT_EQ(newBitmap ? 2u : 1u, BitmapBuffer::LiveBuffers());
        }
        EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryAllocationTest,
    ::testing::Values(HeapCase{"ColorCorrection", 5, 1}, HeapCase{"ColorCorrection", 5, 1000000},
                      HeapCase{"ColorCorrection", 1000, 1},
                      HeapCase{"ColorCorrection", 1000, 1000000}, HeapCase{"GetAutoColor", 5, 1},
                      HeapCase{"GetAutoColor", 5, 1000000}, HeapCase{"GetAutoColor", 1000, 1},
                      HeapCase{"GetAutoColor", 1000, 1000000}));
} // namespace
