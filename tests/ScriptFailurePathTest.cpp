// The script functions' failure paths from Lua (argument errors are
// ScriptArgumentErrorTest's): each ends with its status text, returns the right number of values
// and leaves no bitmap behind once the state is closed. Under the sanitize preset LeakSanitizer
// checks every other block (the engine's row buffer among them) on top of the bitmap count.
#include "ScriptHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
using test_support::HostCancel;
using test_support::HostLibraries;
using test_support::PluginHost;
using test_support::ScriptHost;

// push runs on a new host and may do more than push: some cases also lower the allocation limit,
// signal the cancel event or set CallBack flags. It is a plain function pointer, so the lambdas
// can't capture anything.
struct FailureCase
{
    const char* label;
    const char* function;
    int nargs;
    void (*push)(ScriptHost& host); // pushes the nargs arguments
    const char* final;              // last CallBack text
    int results;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

void PushOffsets(ScriptHost& host, int a, int b, int c)
{
    lua_createtable(host.L(), 3, 0);
    const int values[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
    {
        lua_pushinteger(host.L(), values[i]);
        // lua_rawseti pops the value it stores, so the table is back on top after each round and
        // ends up as the last argument.
        lua_rawseti(host.L(), -2, i + 1);
    }
}

void PushRgb(ScriptHost& host, unsigned width, unsigned height)
{
    // Rows have no padding: a width of 10 gives 30 bytes, not 32.
    host.PushBitmapWithMembers(width, height, width * 3);
}

// The width 0x55555556 of a GetAutoColor case is chosen for its product: times 3 it is
// 0x100000002, which 32-bit arithmetic would wrap to 2, a row that seems to fit into 12 bytes.
const FailureCase kCases[] = {
    {"ColorCorrection LBitmap block too small", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         // One byte short but with the right metatable, so the outcome is a failure text and not
         // an argument error.
         h.PushUserdata(sizeof(LBitmap) - 1, kLBitmapMetatable);
         PushOffsets(h, 1, 2, 3);
     },
     "ColorCorrection:FAIL", 0},
    {"ColorCorrection LBitmap without bitmap", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         h.PushBitmap(nullptr);
         PushOffsets(h, 1, 2, 3);
     },
     "ColorCorrection:FAIL - Only RGB images supported.", 0},
    {"ColorCorrection format 1", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         h.PushBitmapWithMembers(4, 4, 16, IMAGE_FORMAT_BGRX32);
         PushOffsets(h, 1, 2, 3);
     },
     "ColorCorrection:FAIL - Only RGB images supported.", 0},
    {"ColorCorrection height 0", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 0);
         PushOffsets(h, 1, 2, 3);
     },
     "ColorCorrection:FAIL", 0},
    {"ColorCorrection pitch the engine cannot reproduce", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         // The pixels take 15 bytes, so the padding is 3 (2 + 1) and shares the bit 2 with the
         // pitch 18 (16 + 2).
         h.PushBitmapWithMembers(5, 4, 18);
         PushOffsets(h, 1, 2, 3);
     },
     "ColorCorrection:FAIL", 0},
    {"ColorCorrection new bitmap too large to allocate", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 10, 10);
         // The source's 10 * 30 = 300 bytes are allocated before the limit drops to 299, so it is
         // the equally large copy that is refused. In the other order the source itself would hit
         // the limit.
         BitmapBuffer::SetRowBytesLimit(299);
         PushOffsets(h, 1, 2, 3);
     },
     "ColorCorrection:FAIL", 0},
    {"ColorCorrection canceled before the first strip", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         PushOffsets(h, 1, 2, 3);
         h.SignalCancel();
     },
     "ColorCorrection:FALSE", 0},
    {"ColorCorrection canceled mid-run", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         PushOffsets(h, 1, 2, 3);
         h.cancelOnMessage = "ColorCorrection:%4";
     },
     "ColorCorrection:FALSE", 0},
    {"ColorCorrection with a failing, collecting CallBack", "ColorCorrection", 2,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         PushOffsets(h, 1, 2, 3);
         // With both flags set the call must still end in OK with its bitmap: an error in CallBack
         // doesn't stop it, and a collection in the middle of it must not take a bitmap in use.
         h.callBackRaises = true;
         h.callBackCollects = true;
     },
     "ColorCorrection:OK", 1},
    {"GetAutoColor LBitmap block too small", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushUserdata(0, kLBitmapMetatable); }, "GetAutoColor:FAIL", 0},
    {"GetAutoColor LBitmap without bitmap", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmap(nullptr); }, "GetAutoColor:FAIL - Only RGB images supported.",
     0},
    {"GetAutoColor format -1", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmapWithMembers(4, 4, 12, IMAGE_FORMAT_NONE); },
     "GetAutoColor:FAIL - Only RGB images supported.", 0},
    {"GetAutoColor height 0", "GetAutoColor", 1, [](ScriptHost& h) { PushRgb(h, 4, 0); },
     "GetAutoColor:FAIL", 0},
    {"GetAutoColor absurd bytesPerRow", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmapWithMembers(4, 0, 0xFFFFFFFFu); }, "GetAutoColor:FAIL", 0},
    {"GetAutoColor width past bytesPerRow", "GetAutoColor", 1,
     [](ScriptHost& h) { h.PushBitmapWithMembers(0x55555556u, 2, 12); }, "GetAutoColor:FAIL", 0},
    {"GetAutoColor canceled before the first strip", "GetAutoColor", 1,
     [](ScriptHost& h)
     {
         PushRgb(h, 4, 4);
         h.SignalCancel();
     },
     "GetAutoColor:FALSE", 0},
    {"GetAutoColor canceled mid-run", "GetAutoColor", 1,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         h.cancelOnMessage = "GetAutoColor:%4";
     },
     "GetAutoColor:FALSE", 0},
    {"GetAutoColor with a failing, collecting CallBack", "GetAutoColor", 1,
     [](ScriptHost& h)
     {
         PushRgb(h, 2, 1000);
         h.callBackRaises = true;
         h.callBackCollects = true;
     },
     "GetAutoColor:OK", 1},
};

class FailurePathTest : public ::testing::TestWithParam<FailureCase>
{
protected:
    void TearDown() override
    {
        // The limit is static and outlives the host, so it would make later tests fail. TearDown
        // also runs when an ASSERT has left the test body early.
        BitmapBuffer::SetRowBytesLimit(std::numeric_limits<std::uint64_t>::max());
    }
};

TEST_P(FailurePathTest, EndsAsExpectedAndLeavesNothing)
{
    const FailureCase& c = GetParam();
    ASSERT_EQ(0u, BitmapBuffer::LiveBuffers());
    {
        PluginHost host(HostCancel::kAutoReset, HostLibraries::kBase);
        c.push(host);
        // Counted after push, since a case may make one bitmap or, with an empty or undersized
        // userdata, none.
        const unsigned long made = BitmapBuffer::LiveBuffers();
        EXPECT_EQ(0, host.Call(c.function, c.nargs)) << host.error;
        EXPECT_EQ(c.results, host.results);
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(c.final, host.messages.back());
        const std::string progress = std::string(c.function) + ":%";
        // All texts but the last have to be progress texts; rfind from position 0 returns 0 only
        // if the text starts with the prefix.
        for (std::size_t i = 0; i + 1 < host.messages.size(); ++i)
        {
            EXPECT_EQ(0u, host.messages[i].rfind(progress, 0)) << host.messages[i];
        }
        const bool newBitmap = c.results == 1 && std::string(c.function) == "ColorCorrection";
        // The one result of GetAutoColor is no bitmap, so only ColorCorrection adds to the count.
        // The source still counts although the call consumed it; a full collection before this
        // check could delete it and lower the number.
        EXPECT_EQ(made + (newBitmap ? 1 : 0), BitmapBuffer::LiveBuffers());
    }
    EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
}

INSTANTIATE_TEST_SUITE_P(Calls, FailurePathTest, ::testing::ValuesIn(kCases));
} // namespace
