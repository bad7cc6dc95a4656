// GetAutoColor(bitmap) from a script, and its table fed to ColorCorrection.
#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using test_support::CancelEvent;
using test_support::LockRecorder;
using test_support::PluginHost;
using Strings = std::vector<std::string>;

// Runs GetAutoColor on a width x height bitmap of one pixel value and
// returns the table as "c0 c1 c2", or "none".
std::string Estimate(PluginHost& host, unsigned width, unsigned height, unsigned char b0,
                     unsigned char b1, unsigned char b2)
{
    // PushBitmap leaves the userdata on the stack and lua_setglobal pops it, so from here on the
    // global source keeps the bitmap alive.
    host.PushBitmap(PluginHost::NewRgb(width, height, b0, b1, b2));
    lua_setglobal(host.L(), "source");
    // Run drops what a chunk returns, so results come back through globals. Besides text, t and
    // count stay set for the callers: one test reads count, another passes t to ColorCorrection.
    EXPECT_EQ("", host.Run("t = GetAutoColor(source) "
                           "text = t and string.format('%d %d %d', t[1], t[2], t[3]) or 'none' "
                           "count = t and #t"));
    lua_getglobal(host.L(), "text");
    const std::string text = lua_tostring(host.L(), -1);
    lua_pop(host.L(), 1);
    return text;
}

TEST(GetAutoColorTest, ProposesGrayWorldOffsets)
{
    // Bytes are in memory order, the table in channel order, with channel 0 in byte 2. Each
    // expected offset is half the distance from the channel to the mean of the three, cut toward
    // zero: 0, 0, 255 has the mean 85, so channel 0 gets (85 - 255) / 2 = -85 and the others 85 /
    // 2 = 42.
    struct Case
    {
        unsigned char b0, b1, b2;
        const char* table;
    } cases[] = {
        {200, 150, 100, "25 0 -25"}, // channels 100, 150, 200
        {90, 90, 90, "0 0 0"},
        {0, 0, 255, "-85 42 42"},
    };
    for (const Case& c : cases)
    {
        // Texts pile up over several Run calls, so a fresh host per case keeps the status list at
        // one entry.
        PluginHost host;
        EXPECT_EQ(c.table, Estimate(host, 10, 10, c.b0, c.b1, c.b2));
        EXPECT_EQ(Strings{"GetAutoColor:OK"}, host.Statuses());
        lua_getglobal(host.L(), "count");
        EXPECT_EQ(3, lua_tointeger(host.L(), -1));
    }
}

TEST(GetAutoColorTest, TableFeedsColorCorrection)
{
    PluginHost host;
    ASSERT_EQ("25 0 -25", Estimate(host, 10, 10, 200, 150, 100));
    ASSERT_EQ("", host.Run("result = ColorCorrection(source, t)"));
    BitmapBuffer* result = host.Global("result");
    ASSERT_NE(nullptr, result);
    const unsigned char* pixel = result->Lock(0, 1);
    result->Unlock(pixel);
    // The offsets belong to channels 0, 1, 2, so byte 0 becomes 200 - 25 = 175 and byte 2 becomes
    // 100 + 25 = 125.
    EXPECT_EQ(175, pixel[0]) << "channel 2 is byte 0";
    EXPECT_EQ(150, pixel[1]);
    EXPECT_EQ(125, pixel[2]) << "channel 0 is byte 2";
    EXPECT_EQ((Strings{"GetAutoColor:OK", "ColorCorrection:OK"}), host.Statuses());
}

TEST(GetAutoColorTest, StackKeepsTheArgumentBelowTheTable)
{
    PluginHost host;
    lua_State* L = host.L();
    host.PushBitmap(PluginHost::NewRgb(2, 2, 1, 2, 3));
    lua_getglobal(L, "GetAutoColor");
    lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    // A direct C call works on the test's own stack instead of a new frame, so the argument can
    // still be seen at index 1 afterwards; the 1 returned is the number of results.
    ASSERT_EQ(1, function(L));
    ASSERT_EQ(2, lua_gettop(L));
    EXPECT_TRUE(lua_isuserdata(L, 1));
    ASSERT_TRUE(lua_istable(L, 2));
    lua_rawgeti(L, 2, 1);
    EXPECT_EQ(0, lua_tointeger(L, -1)) << "channels 3, 2, 1 are within 2 gray steps";
}

TEST(GetAutoColorTest, UnsupportedBitmapsFail)
{
    // Format 3 is the RGB format itself, so its turn is used for a null bitmap, which must give
    // the same text as a wrong format.
    for (int format : {1, 3, 9})
    {
        PluginHost host;
        BitmapBuffer* bitmap =
            format == 3 ? nullptr
                        : new BitmapBuffer(4, 4, 16, ImageFormat(format), 0, 0, nullptr, false);
        host.PushBitmap(bitmap);
        lua_setglobal(host.L(), "source");
        ASSERT_EQ("", host.Run("t = GetAutoColor(source)"));
        // Comparing messages instead of Statuses also proves that no progress text was sent.
        EXPECT_EQ(Strings{"GetAutoColor:FAIL - Only RGB images supported."}, host.messages);
    }
}

TEST(GetAutoColorTest, UnreproduciblePitchOrNoRowsFail)
{
    for (unsigned height : {0u, 3u})
    {
        PluginHost host;
        // Pitch 12 fits 4 pixels exactly, leaving the missing rows as the only fault. Five pixels
        // take 15 bytes, or 16 when rounded up to 4, so 20 matches neither.
        const unsigned pitch = height == 0 ? 12 : 20; // width 5 in 20 bytes cannot be walked
        host.PushBitmap(new BitmapBuffer(height == 0 ? 4 : 5, height, pitch, IMAGE_FORMAT_RGB24, 0,
                                         0, nullptr, false));
        lua_setglobal(host.L(), "source");
        ASSERT_EQ("", host.Run("t = GetAutoColor(source)"));
        EXPECT_EQ(Strings{"GetAutoColor:FAIL"}, host.messages);
        lua_getglobal(host.L(), "t");
        EXPECT_TRUE(lua_isnil(host.L(), -1));
    }
}

TEST(GetAutoColorTest, CancelBeforeTheStartLocksNothing)
{
    PluginHost host;
    BitmapBuffer* source = PluginHost::NewRgb(4, 4);
    host.PushBitmap(source);
    lua_setglobal(host.L(), "source");
    CancelEvent event;
    event.Set();
    LockRecorder locks(source);
    ASSERT_EQ("", host.Run("t = GetAutoColor(source)"));
    EXPECT_EQ(Strings{"GetAutoColor:FALSE"}, host.messages);
    EXPECT_TRUE(locks.ranges.empty());
    lua_getglobal(host.L(), "t");
    EXPECT_TRUE(lua_isnil(host.L(), -1));
}

TEST(GetAutoColorTest, CancelFromCallBackStopsBeforeTheNextStrip)
{
    PluginHost host;
    BitmapBuffer* source = PluginHost::NewRgb(2, 1000);
    host.PushBitmap(source);
    lua_setglobal(host.L(), "source");
    CancelEvent event(false);
    host.onMessage = [&event](const std::string& m)
    {
        // Strips are 20 rows here, so this text comes just before row 100 is locked. That strip is
        // still processed, and the call ends before row 120.
        if (m == "GetAutoColor:%10")
        {
            event.Set();
        }
    };
    LockRecorder locks(source);
    ASSERT_EQ("", host.Run("t = GetAutoColor(source)"));
    EXPECT_EQ(Strings{"GetAutoColor:FALSE"}, host.Statuses());
    ASSERT_EQ(6u, locks.ranges.size()) << "rows 0 to 119";
    EXPECT_EQ(100u, locks.ranges.back().first);
}
} // namespace
