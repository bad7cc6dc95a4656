// ColorCorrection(bitmap, {c0, c1, c2}) from a script.
#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using test_support::CancelEvent;
using test_support::LockRecorder;
using test_support::LogCapture;
using test_support::PluginHost;
using Strings = std::vector<std::string>;

// Calls ColorCorrection on the stack as it stands, outside lua_call, to see
// exactly what it leaves there.
int CallColorCorrectionDirectly(lua_State* L)
{
    // The lookup is popped again before the call, so the function finds the caller's own values as
    // its arguments, the offsets on top and the bitmap below. No protected call surrounds it: an
    // error raised inside would reach Lua's panic handler, so use it only with arguments that are
    // accepted.
    lua_getglobal(L, "ColorCorrection");
    lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    return function(L);
}

// A host with `source`, a 3 x 2 RGB bitmap of pixels (5, 100, 250) in
// memory order.
struct CorrectionHost : PluginHost
{
    CorrectionHost()
    {
        source = NewRgb(3, 2, 5, 100, 250);
        PushBitmap(source);
        lua_setglobal(L(), "source");
    }
    // The block is unlocked before the pointer is returned, so the LockedBlocks checks see only
    // what ColorCorrection left locked. In the 3 x 2 bitmap with 12 bytes per row, pixel (2, 1) is
    // at byte 1 * 12 + 2 * 3 = 18.
    const unsigned char* Pixel(BitmapBuffer* bitmap, unsigned x, unsigned y)
    {
        const unsigned char* rows = bitmap->Lock(0, bitmap->height);
        bitmap->Unlock(rows);
        return rows + std::size_t(y) * bitmap->bytesPerRow + x * 3;
    }
    BitmapBuffer* source;
};

// A table of offsets and the bytes it makes of the pixel (5, 100, 250).
struct OffsetCase
{
    const char* table;
    unsigned char b0, b1, b2;
};

// Each case gets a new host, so the result of one can't stand in for the next one's. The pixel
// looked at ends the second row, which is right only if that row is taken to start at byte 12, its
// pitch, and not at 9.
template <std::size_t N> void ExpectCorrectedPixel(const OffsetCase (&cases)[N])
{
    for (const OffsetCase& c : cases)
    {
        CorrectionHost host;
        ASSERT_EQ("", host.Run(std::string("result = ColorCorrection(source, ") + c.table + ")"));
        BitmapBuffer* result = host.Global("result");
        ASSERT_NE(nullptr, result) << c.table;
        const unsigned char* out = host.Pixel(result, 2, 1);
        EXPECT_EQ(c.b0, out[0]) << c.table;
        EXPECT_EQ(c.b1, out[1]) << c.table;
        EXPECT_EQ(c.b2, out[2]) << c.table;
    }
}

TEST(ColorCorrectionTest, CorrectsIntoANewBitmapOfTheSameGeometry)
{
    CorrectionHost host;
    host.source->aux = 77;
    // The first offset goes to the third byte and the third offset to the first: 250 + 10 = 260 is
    // cut to 255, 5 - 10 = -5 to 0, and the middle byte keeps its 100.
    ASSERT_EQ("", host.Run("result = ColorCorrection(source, {10, 0, -10})"));
    EXPECT_EQ(Strings{"ColorCorrection:OK"}, host.Statuses());
    BitmapBuffer* result = host.Global("result");
    ASSERT_NE(nullptr, result);
    ASSERT_NE(host.source, result);
    EXPECT_EQ(3u, result->width);
    EXPECT_EQ(2u, result->height);
    EXPECT_EQ(12u, result->bytesPerRow);
    EXPECT_EQ(IMAGE_FORMAT_RGB24, result->format);
    EXPECT_EQ(77, result->aux);
    for (unsigned y = 0; y < 2; ++y)
    {
        for (unsigned x = 0; x < 3; ++x)
        {
            const unsigned char* out = host.Pixel(result, x, y);
            EXPECT_EQ(0, out[0]);
            EXPECT_EQ(100, out[1]);
            EXPECT_EQ(255, out[2]);
            const unsigned char* in = host.Pixel(host.source, x, y);
            EXPECT_EQ(5, in[0]) << "the source is unchanged";
            EXPECT_EQ(250, in[2]);
        }
    }
    EXPECT_EQ(0u, host.source->LockedBlocks());
    EXPECT_EQ(0u, result->LockedBlocks());
}

TEST(ColorCorrectionTest, OffsetsComeFromTheTableInTraversalOrder)
{
    // An offset is brought into -100..100, then added, and the sum is cut to 0..255. In the first
    // case the bytes become 5 + 7 = 12, 100 - 100 = 0 and 250 + 100 = 350, cut to 255.
    const OffsetCase cases[] = {
        {"{150, -150, 7}", 12, 0, 255},  // clamped to 100, -100, 7
        {"{0, 0, 0, 99}", 5, 100, 250},  // a fourth entry is ignored
        {"{'-5', '1', 3}", 8, 101, 245}, // numeric strings
        {"{2.9, 0, 0}", 5, 100, 252},    // truncated
        {"{1e12, -1e12, 0}", 5, 0, 255}, // saturate, never wrap
        {"{[1] = 0, [2] = 0, [3] = -100}", 0, 100, 250},
    };
    ExpectCorrectedPixel(cases);
}

TEST(ColorCorrectionTest, OffsetsAreEntriesOneToThreeAndSaturateBeyondAnyRange)
{
    // In the first case entry 3 gives 5 - 5 = 0 and entry 1 gives 250 + 3 = 253, though entry 3 is
    // written first. The fifth shows the limit of 100 without the cut at 255: 5 + 100 = 105 and
    // 250 - 100 = 150.
    const OffsetCase cases[] = {
        {"{[3] = -5, [1] = 3, [2] = 1}", 0, 101, 253}, // by index, not by traversal
        {"{10, 20, 30, r = 99, [0] = 7}", 35, 120, 255},
        {"{1e300, 0, 0}", 5, 100, 255},
        {"{1/0, -1/0, 0}", 5, 0, 255},
        {"{-1e300, 0, 1e300}", 105, 100, 150},
        {"{-2.9, 0, 0}", 5, 100, 248}, // toward zero
    };
    ExpectCorrectedPixel(cases);
}

TEST(ColorCorrectionTest, LastArgumentNotATableFails)
{
    CorrectionHost host;
    lua_State* L = host.L();
    lua_getglobal(L, "ColorCorrection");
    lua_getglobal(L, "source");
    lua_pushinteger(L, 5);
    // LUA_MULTRET keeps the true number of results. Assigned to a global in a script, no value and
    // nil would look the same.
    ASSERT_EQ(0, lua_pcall(L, 2, LUA_MULTRET, 0));
    EXPECT_EQ(0, lua_gettop(L)) << "no result";
    EXPECT_EQ(Strings{"ColorCorrection:FAIL"}, host.messages);
}

TEST(ColorCorrectionTest, UnsupportedBitmapsFailWithoutANewBitmap)
{
    for (int format : {0, 1, 4, 5, 10})
    {
        PluginHost host;
        host.PushBitmap(new BitmapBuffer(4, 4, 16, ImageFormat(format), 0, 0, nullptr, false));
        lua_setglobal(host.L(), "bitmap");
        ASSERT_EQ("", host.Run("result = ColorCorrection(bitmap, {1, 2, 3})"));
        EXPECT_EQ(Strings{"ColorCorrection:FAIL - Only RGB images supported."}, host.messages);
        EXPECT_EQ(nullptr, host.Global("result"));
    }
    PluginHost host;
    host.PushBitmap(nullptr);
    lua_setglobal(host.L(), "empty");
    ASSERT_EQ("", host.Run("result = ColorCorrection(empty, {1, 2, 3})"));
    EXPECT_EQ(Strings{"ColorCorrection:FAIL - Only RGB images supported."}, host.messages);
}

TEST(ColorCorrectionTest, PitchTheEngineCannotReproduceFails)
{
    // For width 5 the pixels take 15 of the 20 bytes; padding 5 is 4 + 1 and pitch 20 is 16 + 4,
    // so both have the bit 4. A 3 pixel row with padding 3 (2 + 1) and pitch 12 (8 + 4) has no bit
    // in common and is accepted.
    struct Case
    {
        unsigned width, height, bytesPerRow;
    } cases[] = {
        {5, 2, 20}, // padding 5 shares bits with the pitch
        {4, 0, 12}, // no rows
    };
    for (const Case& c : cases)
    {
        PluginHost host;
        auto* bitmap = new BitmapBuffer(c.width, c.height, c.bytesPerRow, IMAGE_FORMAT_RGB24, 0, 0,
                                        nullptr, false);
        host.PushBitmap(bitmap);
        lua_setglobal(host.L(), "bitmap");
        LockRecorder locks(bitmap);
        ASSERT_EQ("", host.Run("result = ColorCorrection(bitmap, {1, 2, 3})"));
        EXPECT_EQ(Strings{"ColorCorrection:FAIL"}, host.messages);
        EXPECT_TRUE(locks.ranges.empty());
        EXPECT_EQ(nullptr, host.Global("result"));
    }
}

TEST(ColorCorrectionTest, CancelBeforeTheStartStillProcessesTheFirstStrip)
{
    CorrectionHost host;
    CancelEvent event;
    event.Set();
    LockRecorder locks(host.source);
    lua_State* L = host.L();
    lua_getglobal(L, "ColorCorrection");
    lua_getglobal(L, "source");
    ASSERT_EQ("", host.Run("offsets = {1, 2, 3}"));
    lua_getglobal(L, "offsets");
    ASSERT_EQ(0, lua_pcall(L, 2, LUA_MULTRET, 0));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ(Strings{"ColorCorrection:FALSE"}, host.messages);
    EXPECT_EQ(1u, locks.ranges.size()) << "the first strip, and no closing strip";
    // The call has used up the signal, so a later call doesn't start out cancelled.
    EXPECT_FALSE(event.IsSet());
}

TEST(ColorCorrectionTest, CancelFromCallBackStopsAfterThatStrip)
{
    PluginHost host;
    BitmapBuffer* source = PluginHost::NewRgb(2, 1000, 10, 10, 10);
    host.PushBitmap(source);
    lua_setglobal(host.L(), "source");
    CancelEvent event;
    host.onMessage = [&event](const std::string& m)
    {
        if (m == "ColorCorrection:%40")
        {
            event.Set();
        }
    };
    LockRecorder locks(source);
    ASSERT_EQ("", host.Run("result = ColorCorrection(source, {1, 2, 3})"));
    EXPECT_EQ(nullptr, host.Global("result"));
    EXPECT_EQ(Strings{"ColorCorrection:FALSE"}, host.Statuses());
    EXPECT_EQ(40, host.Progress().back());
    // Row 400 of 1000 is 40 percent. Strips of 20 rows put the 22nd at row 21 * 20 = 420, so one
    // strip past the signal is still read, but it sends no progress text.
    ASSERT_EQ(22u, locks.ranges.size()) << "strips up to the one after the cancel";
    EXPECT_EQ(420u, locks.ranges.back().first);
}

TEST(ColorCorrectionTest, ResultSitsAboveTheArgumentsAndTheStackIsKept)
{
    CorrectionHost host;
    lua_State* L = host.L();
    lua_pushstring(L, "below");
    lua_getglobal(L, "source");
    ASSERT_EQ("", host.Run("offsets = {0, 0, 0}"));
    lua_getglobal(L, "offsets");
    ASSERT_EQ(1, CallColorCorrectionDirectly(L));
    // An ordinary call would drop the arguments and hide this: the offsets table at index 3 has
    // been removed and the result is in its slot.
    ASSERT_EQ(3, lua_gettop(L)) << "below, the bitmap argument, the result";
    EXPECT_STREQ("below", lua_tostring(L, 1));
    EXPECT_EQ(host.source, static_cast<LBitmap*>(lua_touserdata(L, 2))->bitmap);
    auto* result = static_cast<LBitmap*>(lua_touserdata(L, 3));
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(result, result->self);
    EXPECT_EQ(0, std::memcmp(host.Pixel(host.source, 0, 0), host.Pixel(result->bitmap, 0, 0), 9))
        << "offsets 0, 0, 0 copy the pixels";
}

TEST(ColorCorrectionTest, ResultIsLoggedByPushBitmap)
{
    CorrectionHost host;
    LogCapture log(kLogLevelDebug);
    ASSERT_EQ("", host.Run("result = ColorCorrection(source, {0, 0, 0})"));
    const auto records = log.Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("pushBitmap image w,h: 3 2", records[2].text);
}
} // namespace

namespace
{
TEST(ColorCorrectionTest, NewBitmapThatCannotBeAllocatedFails)
{
    // A source whose copy would need 2^61 bytes. Only its members are read
    // before the copy is made, so they are set by hand.
    alignas(BitmapBuffer) unsigned char storage[sizeof(BitmapBuffer)] = {};
    auto* huge = reinterpret_cast<BitmapBuffer*>(storage);
    // 3 * 0x0AAAAAA8 = 0x1FFFFFF8, exactly the pitch, so there is no padding to refuse and the
    // call gets as far as the allocation.
    huge->width = 0x0AAAAAA8u;
    huge->height = 0xFFFFFFFFu;
    huge->bytesPerRow = 0x1FFFFFF8u;
    huge->format = IMAGE_FORMAT_RGB24;
    test_support::PluginHost host;
    host.PushBitmap(huge);
    // Taken while the userdata is still on the stack, as lua_setglobal pops it. The global keeps
    // it alive, so the pointer holds until the reset below.
    auto* record = static_cast<LBitmap*>(lua_touserdata(host.L(), -1));
    lua_setglobal(host.L(), "huge");
    // EXPECT and not ASSERT from here on: returning at a failed check would skip the reset of
    // record->bitmap, and closing the host would then delete an object that new never made.
    EXPECT_EQ("", host.Run("result = ColorCorrection(huge, {1, 2, 3})"));
    EXPECT_EQ(std::vector<std::string>{"ColorCorrection:FAIL"}, host.messages);
    EXPECT_EQ(nullptr, host.Global("result"));
    record->bitmap = nullptr; // not the finaliser's to delete
}
} // namespace
