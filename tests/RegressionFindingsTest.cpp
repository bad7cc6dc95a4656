// Inputs that once went wrong in the script functions, each pinned here
// with the outcome that is right for it.
#include "RegressionHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using regression::ScriptHost;

// Calls without any argument: index -1 of an empty frame is no acceptable
// index, so the functions once popped below their own frame or checked
// their own function slot ("got function").
struct EmptyCallCase
{
    const char* chunk;
    int status;
    const char* error; // part of the error text, or null
    const char* final; // last CallBack text, or null for none
};

void PrintTo(const EmptyCallCase& c, std::ostream* os)
{
    *os << c.chunk;
}

class EmptyCallTest : public ::testing::TestWithParam<EmptyCallCase>
{
};

TEST_P(EmptyCallTest, MissingArgumentIsNoValue)
{
    const EmptyCallCase& c = GetParam();
    ScriptHost host;
    const int top = lua_gettop(host.L);
    EXPECT_EQ(c.status, host.Run(c.chunk)) << host.error;
    if (c.error != nullptr)
    {
        EXPECT_NE(std::string::npos, host.error.find(c.error)) << host.error;
    }
    else
    {
        EXPECT_EQ("", host.error);
    }
    if (c.final == nullptr)
    {
        EXPECT_TRUE(host.messages.empty());
    }
    else
    {
        ASSERT_EQ(1u, host.messages.size());
        EXPECT_EQ(c.final, host.messages[0]);
    }
    EXPECT_EQ(0, host.results);
    EXPECT_EQ(top, lua_gettop(host.L));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyCallTest,
    ::testing::Values(
        EmptyCallCase{"GetAutoColor()", LUA_ERRRUN,
                      "bad argument #1 to 'GetAutoColor' (userdata expected, got no value)",
                      nullptr},
        EmptyCallCase{"ColorCorrection({1, 2, 3})", LUA_ERRRUN,
                      "bad argument #1 to 'ColorCorrection' (userdata expected, got no value)",
                      nullptr},
        EmptyCallCase{"ColorCorrection()", 0, nullptr, "ColorCorrection:FAIL"},
        // The value below the empty frame is left alone.
        EmptyCallCase{"local keep = 'keep'; ColorCorrection(); assert(keep == 'keep')", 0, nullptr,
                      "ColorCorrection:FAIL"}));

// A userdata of another type once got "bad argument #-1 ... (LBitmap
// expected, got table)": luaL_checkudata pushes two metatables before it
// reports, so the relative index named one of them. The error now names the
// argument's position and type.
struct WrongTypeCase
{
    const char* chunk;
    const char* error;
};

void PrintTo(const WrongTypeCase& c, std::ostream* os)
{
    *os << c.chunk;
}

class WrongTypeTest : public ::testing::TestWithParam<WrongTypeCase>
{
};

TEST_P(WrongTypeTest, ErrorNamesTheArgument)
{
    const WrongTypeCase& c = GetParam();
    ScriptHost host;
    host.PushUserdata(sizeof(LBitmap), "Other");
    lua_setglobal(host.L, "other");
    host.PushUserdata(sizeof(LBitmap), nullptr);
    lua_setglobal(host.L, "bare");
    EXPECT_EQ(LUA_ERRRUN, host.Run(c.chunk));
    EXPECT_EQ(std::string("[string \"") + c.chunk + "\"]:1: " + c.error, host.error);
    EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongTypeTest,
    ::testing::Values(
        WrongTypeCase{"GetAutoColor(other)",
                      "bad argument #1 to 'GetAutoColor' (LBitmap expected, got userdata)"},
        WrongTypeCase{"GetAutoColor(bare)",
                      "bad argument #1 to 'GetAutoColor' (LBitmap expected, got userdata)"},
        WrongTypeCase{"GetAutoColor(5)",
                      "bad argument #1 to 'GetAutoColor' (userdata expected, got number)"},
        WrongTypeCase{"ColorCorrection(other, {1, 2, 3})",
                      "bad argument #1 to 'ColorCorrection' (LBitmap expected, got userdata)"},
        WrongTypeCase{"ColorCorrection(1, other, {1, 2, 3})",
                      "bad argument #2 to 'ColorCorrection' (LBitmap expected, got userdata)"},
        WrongTypeCase{"ColorCorrection('x', {1, 2, 3})",
                      "bad argument #1 to 'ColorCorrection' (userdata expected, got string)"}));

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
        ScriptHost host;
        host.PushBitmap(3, c.height, 9);
        int nargs = 1;
        if (std::string(c.function) == "ColorCorrection")
        {
            lua_createtable(host.L, 3, 0);
            for (int i = 1; i <= 3; ++i)
            {
                lua_pushinteger(host.L, 10 * i);
                lua_rawseti(host.L, -2, i);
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
    Cases, ExhaustedHeapTest,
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
