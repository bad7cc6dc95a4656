// The script functions with the host's Lua heap running out: refusing each
// allocation of a call in turn (then that one alone, or every one from there
// on), and running out just after the last strip. Whatever the call makes of
// it, it returns (or raises the memory error), a result it gives is whole,
// and nothing is left behind once the state is closed.
#include "ScriptHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using test_support::HostCancel;
using test_support::HostLibraries;
using test_support::PluginHost;
using test_support::ScriptHost;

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
    BitmapBuffer* source = host.PushBitmapWithMembers(4, c.height, 12);
    unsigned char* rows = source->Lock(0, c.height);
    for (unsigned i = 0; i < 12 * c.height; ++i)
    {
        rows[i] = static_cast<unsigned char>(i * 37);
    }
    source->Unlock(rows);
    lua_pushvalue(host.L(), -1);
    lua_setglobal(host.L(), "source"); // the call consumes its arguments
    if (!IsColorCorrection(c))
    {
        return 1;
    }
    lua_createtable(host.L(), 3, 0);
    for (int i = 1; i <= 3; ++i)
    {
        lua_pushinteger(host.L(), 10 * i);
        lua_rawseti(host.L(), -2, i);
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
        PluginHost host(HostCancel::kAutoReset, HostLibraries::kBase);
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
            PluginHost host(HostCancel::kAutoReset, HostLibraries::kBase);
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
                ASSERT_EQ(LUA_TUSERDATA, lua_type(host.L(), -1));
                const auto* record = static_cast<LBitmap*>(lua_touserdata(host.L(), -1));
                ASSERT_NE(nullptr, record->bitmap);
                EXPECT_EQ(c.height, record->bitmap->height);
            }
            else if (host.results == 1)
            {
                ASSERT_EQ(LUA_TTABLE, lua_type(host.L(), -1));
                EXPECT_EQ(3u, lua_objlen(host.L(), -1));
            }
            lua_gc(host.L(), LUA_GCCOLLECT, 0);
            const bool newBitmap = host.results == 1 && IsColorCorrection(c);
            EXPECT_EQ(newBitmap ? 2u : 1u, BitmapBuffer::LiveBuffers());
        }
        EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EveryAllocationTest,
    ::testing::Values(HeapCase{"ColorCorrection", 5, 1}, HeapCase{"ColorCorrection", 5, 1000000},
                      HeapCase{"ColorCorrection", 1000, 1},
                      HeapCase{"ColorCorrection", 1000, 1000000}, HeapCase{"GetAutoColor", 5, 1},
                      HeapCase{"GetAutoColor", 5, 1000000}, HeapCase{"GetAutoColor", 1000, 1},
                      HeapCase{"GetAutoColor", 1000, 1000000}));

// The host's heap runs out just as ColorCorrection wraps its new bitmap:
// the memory error of lua_newuserdata once jumped past the plug-in and left
// the new bitmap behind. Now the call ends as "ColorCorrection:FAIL" (when
// that text can still be sent) and the bitmap is gone.
ScriptHost* g_host = nullptr;
unsigned g_locks = 0;
unsigned g_armAtLock = 0;
long g_refusals = 0;

void ArmOnLock(const BitmapBuffer*, unsigned, unsigned)
{
    if (++g_locks == g_armAtLock)
    {
        g_host->refuseAllocations = g_refusals;
    }
}

struct ExhaustedCase
{
    const char* function;
    unsigned height;
    unsigned armAtLock; // the last Lock of the call
    long refusals;
    int status;
    const char* final; // last CallBack text, or null for none
    int results;
};

void PrintTo(const ExhaustedCase& c, std::ostream* os)
{
    *os << c.function << " of " << c.height << " rows, " << c.refusals
        << " allocations refused after Lock " << c.armAtLock;
}

class ExhaustedHeapTest : public ::testing::TestWithParam<ExhaustedCase>
{
protected:
    void TearDown() override
    {
        BitmapBuffer::SetLockObserver(nullptr);
        g_host = nullptr;
    }
};

TEST_P(ExhaustedHeapTest, AfterTheLastStripNothingIsLeftBehind)
{
    const ExhaustedCase& c = GetParam();
    ASSERT_EQ(0u, BitmapBuffer::LiveBuffers());
    {
        PluginHost host(HostCancel::kAutoReset, HostLibraries::kBase);
        host.PushBitmapWithMembers(3, c.height, 9);
        int nargs = 1;
        if (std::string(c.function) == "ColorCorrection")
        {
            lua_createtable(host.L(), 3, 0);
            for (int i = 1; i <= 3; ++i)
            {
                lua_pushinteger(host.L(), 10 * i);
                lua_rawseti(host.L(), -2, i);
            }
            nargs = 2;
        }
        g_host = &host;
        g_locks = 0;
        g_armAtLock = c.armAtLock;
        g_refusals = c.refusals;
        BitmapBuffer::SetLockObserver(&ArmOnLock);
        EXPECT_EQ(c.status, host.Call(c.function, nargs)) << host.error;
        BitmapBuffer::SetLockObserver(nullptr);
        host.refuseAllocations = 0;
        EXPECT_EQ(c.armAtLock, g_locks);
        EXPECT_EQ(c.results, host.results);
        if (c.final == nullptr)
        {
            EXPECT_TRUE(host.messages.empty() ||
                        host.messages.back().find(":%") != std::string::npos)
                << host.messages.back();
        }
        else
        {
            ASSERT_FALSE(host.messages.empty());
            EXPECT_EQ(c.final, host.messages.back());
        }
        EXPECT_EQ(1u, BitmapBuffer::LiveBuffers()) << "only the source is left";
    }
    EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ExhaustedHeapTest,
    ::testing::Values(
        // One strip: source, new bitmap, then the zero-row closing pair.
        ExhaustedCase{"ColorCorrection", 5, 4, 1, 0, "ColorCorrection:FAIL", 0},
        // With more refusals the FAIL text itself finds no memory.
        ExhaustedCase{"ColorCorrection", 5, 4, 2, 0, nullptr, 0},
        ExhaustedCase{"ColorCorrection", 5, 4, 1000000, 0, nullptr, 0},
        // 50 strips of 8 rows: 49 iterations of two Locks, one closing pair.
        ExhaustedCase{"ColorCorrection", 400, 100, 1, 0, "ColorCorrection:FAIL", 0},
        // GetAutoColor owns nothing of its own by the time it builds its
        // table, so the memory error reaches the script as it is.
        ExhaustedCase{"GetAutoColor", 5, 2, 1, LUA_ERRMEM, nullptr, 0},
        ExhaustedCase{"GetAutoColor", 5, 2, 1000000, LUA_ERRMEM, nullptr, 0}));
} // namespace
