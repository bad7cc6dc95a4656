// The script functions' failure paths from Lua: each ends with its status
// text or a Lua error, returns the right number of values and leaves no
// bitmap behind once the state is closed. Under the sanitize preset
// LeakSanitizer checks every other block (the engine's row buffer among
// them) on top of the bitmap count.
#include "RegressionHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
using regression::ScriptHost;

// One table row: how to build the arguments and how the call must end. A bad argument ends either
// as a Lua error (status and error set, final null) or as a normal return with no results and a
// status text in final.
struct FailureCase
{
    const char* label;
    const char* function;
    int nargs;
    void (*push)(ScriptHost& host); // pushes the nargs arguments
    int status;                     // of the protected call
    const char* error;              // part of the error text, or null
    const char* final;              // last CallBack text, or null for none at all
    int results;
};

// GoogleTest finds this overload by argument type and prints the label instead of the raw bytes of
// the struct.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

// Leaves one table on top of the stack: 1, 2, 3 become t[1] = 1, t[2] = 2, t[3] = 3. While a value
// is on top the table is at -2, and lua_rawseti pops the value again.
void PushOffsets(ScriptHost& host, int a, int b, int c)
{
    lua_createtable(host.L, 3, 0);
    const int values[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
    {
        lua_pushinteger(host.L, values[i]);
        lua_rawseti(host.L, -2, i + 1);
    }
}

// Rows are packed without padding, so width 4 gives 12 bytes per row. Height 0 is passed on as it
// is.
void PushRgb(ScriptHost& host, unsigned width, unsigned height)
{
    host.PushBitmap(width, height, width * 3);
}

// The lambdas must not capture anything, or they would not convert to the plain function pointer
// in push. Some sizes are picked for overflow: width 0x55555556 times 3 is 0x100000002, which
// wraps to 2 in 32 bits and would seem to fit a row of 12 bytes.
const FailureCase kCases[] = {
    {"ColorCorrection offsets not a table", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         // A second argument that is no table ends in a status text, while a table with bad
         // entries raises a Lua error.
         lua_pushinteger(h.L, 5);
     },
     0, nullptr, "ColorCorrection:FAIL", 0},
    {"ColorCorrection two offsets", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         // With only two entries t[3] is nil, which is no number.
         PushRgb(h, 4, 4);
         lua_newtable(h.L);
         lua_pushinteger(h.L, 1);
         lua_rawseti(h.L, -2, 1);
         lua_pushinteger(h.L, 2);
         lua_rawseti(h.L, -2, 2);
     },
     LUA_ERRRUN, "number expected", nullptr, 0},
    {"ColorCorrection empty table", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         lua_newtable(h.L);
     },
     LUA_ERRRUN, "number expected", nullptr, 0},
    {"ColorCorrection offset not a number", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         lua_newtable(h.L);
         // Lua converts strings such as "10" to numbers, so the text has to be one that cannot be
         // converted.
         lua_pushstring(h.L, "ten");
         lua_rawseti(h.L, -2, 1);
         lua_pushinteger(h.L, 2);
         lua_rawseti(h.L, -2, 2);
         lua_pushinteger(h.L, 3);
         lua_rawseti(h.L, -2, 3);
     },
     LUA_ERRRUN, "number expected", nullptr, 0},
    {"ColorCorrection bitmap a number", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         lua_pushinteger(h.L, 7);
         PushOffsets(h, 1, 2, 3);
     },
     LUA_ERRRUN, "userdata expected", nullptr, 0},
    {"ColorCorrection userdata of another type", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         h.PushUserdata(sizeof(LBitmap), "Other");
         PushOffsets(h, 1, 2, 3);
     },
     LUA_ERRRUN, "LBitmap expected", nullptr, 0},
    {"ColorCorrection userdata without metatable", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         h.PushUserdata(sizeof(LBitmap), nullptr);
         PushOffsets(h, 1, 2, 3);
     },
     LUA_ERRRUN, "LBitmap expected", nullptr, 0},
    {"ColorCorrection LBitmap block too small", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         // The metatable is the right one, so the type check passes and the block, one byte short,
         // is turned down for its size. That gives a status text and no Lua error.
         h.PushUserdata(sizeof(LBitmap) - 1, kLBitmapMetatable);
         PushOffsets(h, 1, 2, 3);
     },
     0, nullptr, "ColorCorrection:FAIL", 0},
    {"ColorCorrection LBitmap without bitmap", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         h.PushEmptyBitmap();
         PushOffsets(h, 1, 2, 3);
     },
     0, nullptr, "ColorCorrection:FAIL - Only RGB images supported.", 0},
    {"ColorCorrection format 1", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         // 4 pixels of 4 bytes make the 16-byte row, so the sizes agree and the format alone is
         // the reason to refuse.
         h.PushBitmap(4, 4, 16, IMAGE_FORMAT_BGRX32);
         PushOffsets(h, 1, 2, 3);
     },
     0, nullptr, "ColorCorrection:FAIL - Only RGB images supported.", 0},
    {"ColorCorrection height 0", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 0);
         PushOffsets(h, 1, 2, 3);
     },
     0, nullptr, "ColorCorrection:FAIL", 0},
    {"ColorCorrection pitch the engine cannot reproduce", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         // 5 pixels need 15 bytes, or 16 when rounded up to a multiple of four. 18 holds the
         // pixels but matches neither.
         h.PushBitmap(5, 4, 18);
         PushOffsets(h, 1, 2, 3);
     },
     0, nullptr, "ColorCorrection:FAIL", 0},
    {"ColorCorrection new bitmap too large to allocate", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 10, 10);
         // 10 rows of 30 bytes are 300, one more than the limit. The source is made first because
         // it is just as large.
         BitmapBuffer::SetRowBytesLimit(299);
         PushOffsets(h, 1, 2, 3);
     },
     0, nullptr, "ColorCorrection:FAIL", 0},
    {"ColorCorrection canceled before the first strip", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         PushOffsets(h, 1, 2, 3);
         h.SignalCancel();
     },
     0, nullptr, "ColorCorrection:FALSE", 0},
    {"ColorCorrection canceled mid-run", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         PushOffsets(h, 1, 2, 3);
         // The cancel is tied to a progress message, so it comes while the call is at work. The
         // unfinished new bitmap must be released by the time the buffers are counted.
         h.cancelOnMessage = "ColorCorrection:%4";
     },
     0, nullptr, "ColorCorrection:FALSE", 0},
    {"ColorCorrection with a failing, collecting CallBack", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         PushOffsets(h, 1, 2, 3);
         // Errors raised in CallBack must not reach the script, and a collection in the middle of
         // the call must not take a bitmap still in use. The call still ends with OK and its one
         // result.
         h.callBackRaises = true;
         h.callBackCollects = true;
     },
     0, nullptr, "ColorCorrection:OK", 1},
    {"GetAutoColor argument a table", "GetAutoColor", 1, [](ScriptHost& h) { lua_newtable(h.L); },
     LUA_ERRRUN, "userdata expected", nullptr, 0},
    {"GetAutoColor userdata of another type", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushUserdata(64, "Other"); }, LUA_ERRRUN, "LBitmap expected", nullptr,
     0},
    {"GetAutoColor light userdata", "GetAutoColor", 1,
     [](ScriptHost& h) { lua_pushlightuserdata(h.L, &h); }, LUA_ERRRUN, "userdata expected",
     nullptr, 0},
    {"GetAutoColor LBitmap block too small", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushUserdata(0, kLBitmapMetatable); }, 0, nullptr, "GetAutoColor:FAIL",
     0},
    {"GetAutoColor LBitmap without bitmap", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushEmptyBitmap(); }, 0, nullptr,
     "GetAutoColor:FAIL - Only RGB images supported.", 0},
    {"GetAutoColor format -1", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmap(4, 4, 12, IMAGE_FORMAT_NONE); }, 0, nullptr,
     "GetAutoColor:FAIL - Only RGB images supported.", 0},
    {"GetAutoColor height 0", "GetAutoColor", 1, [](ScriptHost& h) { PushRgb(h, 4, 0); }, 0,
     nullptr, "GetAutoColor:FAIL", 0},
    {"GetAutoColor absurd bytesPerRow", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmap(4, 0, 0xFFFFFFFFu); }, 0, nullptr, "GetAutoColor:FAIL", 0},
    {"GetAutoColor width past bytesPerRow", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmap(0x55555556u, 2, 12); }, 0, nullptr, "GetAutoColor:FAIL", 0},
    {"GetAutoColor canceled before the first strip", "GetAutoColor", 1,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         h.SignalCancel();
     },
     0, nullptr, "GetAutoColor:FALSE", 0},
    {"GetAutoColor canceled mid-run", "GetAutoColor", 1,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         h.cancelOnMessage = "GetAutoColor:%4";
     },
     0, nullptr, "GetAutoColor:FALSE", 0},
    {"GetAutoColor with a failing, collecting CallBack", "GetAutoColor", 1,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         h.callBackRaises = true;
         h.callBackCollects = true;
     },
     0, nullptr, "GetAutoColor:OK", 1},
};

class FailurePathTest : public ::testing::TestWithParam<FailureCase>
{
protected:
    void TearDown() override
    {
        // The limit is static and outlasts the host, so a case that lowers it would make later
        // bitmaps fail. TearDown also runs after a failed ASSERT.
        BitmapBuffer::SetRowBytesLimit(std::numeric_limits<std::uint64_t>::max());
    }
};

TEST_P(FailurePathTest, EndsAsExpectedAndLeavesNothing)
{
    const FailureCase& c = GetParam();
    // A buffer left by an earlier test would spoil the counts below, so the case stops here.
    ASSERT_EQ(0u, BitmapBuffer::LiveBuffers());
    {
        // The inner scope destroys the host, and its Lua state with it, before the last count.
        ScriptHost host;
        c.push(host);
        // Taken after push, so it covers the source bitmap if the case has one and is 0 if it has
        // none.
        const unsigned long made = BitmapBuffer::LiveBuffers();
        EXPECT_EQ(c.status, host.Call(c.function, c.nargs)) << host.error;
        if (c.error != nullptr)
        {
            EXPECT_NE(std::string::npos, host.error.find(c.error)) << host.error;
        }
        EXPECT_EQ(c.results, host.results);
        if (c.final == nullptr)
        {
            // The text after << is evaluated only when the check fails, so front() is never called
            // on an empty list.
            EXPECT_TRUE(host.messages.empty()) << host.messages.front();
        }
        else
        {
            // ASSERT rather than EXPECT, since back() needs at least one message.
            ASSERT_FALSE(host.messages.empty());
            EXPECT_EQ(c.final, host.messages.back());
            const std::string progress = std::string(c.function) + ":%";
            // Every message but the last must be progress: of three, indexes 0 and 1 are checked.
            // rfind from position 0 can match only at the start, so it works as a prefix test.
            for (std::size_t i = 0; i + 1 < host.messages.size(); ++i)
            {
                EXPECT_EQ(0u, host.messages[i].rfind(progress, 0)) << host.messages[i];
            }
        }
        // Only a ColorCorrection that succeeds adds a buffer, so one source becomes two.
        // GetAutoColor returns a result too, but no bitmap.
        const bool newBitmap = c.results == 1 && std::string(c.function) == "ColorCorrection";
        EXPECT_EQ(made + (newBitmap ? 1 : 0), BitmapBuffer::LiveBuffers());
    }
    EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
}

// Tests are numbered by their position in kCases, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Cases, FailurePathTest, ::testing::ValuesIn(kCases));
} // namespace
