// The LBitmap binding: RowAlignment, pushBitmap and checkBitmap.
#include "LBitmap.h"

#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using test_support::LogCapture;
using test_support::ScriptHost;

// The result is bytesPerRow minus the bytes the pixels take, plus one. Format 3 with width 5 and
// 16 bytes gives 16 - 15 + 1 = 2. For formats 7, 11 and -1 no pixel bytes are subtracted, so 30
// gives 31. A row shorter than its pixels wraps: 0 - 15 + 1 is -14, or 4294967282 in 32 bits.
TEST(RowAlignmentTest, PaddingPlusOne)
{
    struct Case
    {
        int format;
        unsigned width, bytesPerRow;
        std::uint32_t alignment;
    } cases[] = {
        {3, 5, 16, 2},   {3, 4, 12, 1},   {3, 639, 1920, 4}, {3, 640, 1920, 1},
        {1, 5, 20, 1},   {6, 10, 4, 4},   {10, 3, 8, 3},     {5, 7, 8, 2},
        {7, 99, 30, 31}, {11, 5, 30, 31}, {-1, 5, 30, 31},   {3, 5, 0, 4294967282u},
    };
    for (const Case& c : cases)
    {
        // RowAlignment reads the members only; build them without the
        // library's geometry checks.
        alignas(BitmapBuffer) unsigned char storage[sizeof(BitmapBuffer)] = {};
        auto* bitmap = reinterpret_cast<BitmapBuffer*>(storage);
        bitmap->width = c.width;
        bitmap->bytesPerRow = c.bytesPerRow;
        bitmap->format = ImageFormat(c.format);
        EXPECT_EQ(c.alignment, RowAlignment(*bitmap)) << "format " << c.format;
    }
}

// Callers cannot count on a new stack value: for a null buffer the result is null and the stack
// stays as it was.
TEST(PushBitmapTest, NullBufferPushesNothing)
{
    ScriptHost host;
    EXPECT_EQ(nullptr, pushBitmap(host.L(), nullptr));
    EXPECT_EQ(0, lua_gettop(host.L()));
}

// The returned record is the userdata block itself, and self holds that same address.
TEST(PushBitmapTest, WrapsTheBufferWithTheRegistryMetatable)
{
    ScriptHost host;
    lua_State* L = host.L();
    BitmapBuffer* bitmap = ScriptHost::NewRgb(2, 2);
    LBitmap* record = pushBitmap(L, bitmap);
    ASSERT_EQ(1, lua_gettop(L));
    EXPECT_EQ(record, lua_touserdata(L, -1));
    EXPECT_EQ(record, record->self);
    EXPECT_EQ(bitmap, record->bitmap);
    // Pushes the metatable only when there is one, hence the assertion. The registry's table then
    // goes on top, and popping both leaves the userdata alone for checkBitmap.
    ASSERT_TRUE(lua_getmetatable(L, -1));
    luaL_getmetatable(L, kLBitmapMetatable);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    EXPECT_EQ(record, checkBitmap(L));
}

TEST(PushBitmapTest, DebugRecords)
{
    ScriptHost host;
    {
        // The inner block ends this capture before the debug-level one starts.
        LogCapture quiet(log4cplus::INFO_LOG_LEVEL);
        pushBitmap(host.L(), ScriptHost::NewRgb(1, 1));
        EXPECT_TRUE(quiet.Records().empty());
    }
    LogCapture log(kLogLevelDebug);
    BitmapBuffer* bitmap = ScriptHost::NewRgb(640, 480);
    LBitmap* record = pushBitmap(host.L(), bitmap);
    const auto records = log.Records();
    ASSERT_EQ(3u, records.size());
    std::ostringstream self, image;
    // The record's address is cut to 32 bits and printed as a signed number, so it can be negative
    // on a 64-bit system. The bitmap's address is printed as a whole pointer.
    self << "pushBitmap : " << static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(record));
    image << "pushBitmap image : " << static_cast<const void*>(bitmap);
    EXPECT_EQ(self.str(), records[0].text);
    EXPECT_EQ(image.str(), records[1].text);
    EXPECT_EQ("pushBitmap image w,h: 640 480", records[2].text);
    for (const auto& r : records)
    {
        // 10000 is log4cplus's DEBUG level.
        EXPECT_EQ(10000, r.level);
        EXPECT_NE(std::string::npos, r.file.find("LBitmap.h"));
    }
}

TEST(PushBitmapTest, WithoutRegistryEntryTheUserdataHasNoMetatable)
{
    ScriptHost host;
    lua_State* L = host.L();
    // Covers a registry entry that is missing and one that is not a table; neither may be set as a
    // metatable.
    for (const char* entry : {"nil", "5"})
    {
        ASSERT_EQ("", host.Run(std::string("debug.getregistry().LBitmap = ") + entry));
        BitmapBuffer* bitmap = ScriptHost::NewRgb(1, 1);
        pushBitmap(L, bitmap);
        // Pushes nothing when there is no metatable, so the single pop below removes the userdata.
        EXPECT_FALSE(lua_getmetatable(L, -1));
        lua_pop(L, 1);
        // Without a metatable Lua has no __gc to run, so the test has to free the bitmap itself.
        delete bitmap; // no finaliser owns it
    }
}

TEST(CheckBitmapTest, NonBitmapsRaiseArgumentErrors)
{
    ScriptHost host;
    // checkBitmap raises a Lua error for these arguments, which needs a protected call around it.
    // Wrapping it in a C function lets the script call it and host.Run return the error text.
    lua_pushcfunction(host.L(),
                      [](lua_State* L)
                      {
                          checkBitmap(L);
                          return 0;
                      });
    lua_setglobal(host.L(), "check");
    struct Case
    {
        // The first three values are not userdata at all. The last two are userdata with
        // metatables of their own, so they get past the type test and fail on the metatable.
        const char* argument;
        const char* error;
    } cases[] = {
        {"5", "userdata expected, got number"},
        {"{}", "userdata expected, got table"},
        {"nil", "userdata expected, got nil"},
        {"newproxy(true)", "LBitmap expected, got userdata"},
        {"io.stdout", "LBitmap expected, got userdata"},
    };
    for (const Case& c : cases)
    {
        const std::string error = host.Run(std::string("check(") + c.argument + ")");
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.argument << ": " << error;
        EXPECT_NE(std::string::npos, error.find("bad argument")) << error;
    }
}

// A record without a bitmap passes the check, so callers have to test record->bitmap before using
// it.
TEST(CheckBitmapTest, NullBitmapRecordIsReturned)
{
    ScriptHost host;
    host.PushBitmap(nullptr);
    LBitmap* record = checkBitmap(host.L());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(nullptr, record->bitmap);
}

TEST(CheckBitmapTest, BlockSmallerThanTheRecordIsRefused)
{
    ScriptHost host;
    // newproxy(false) makes a userdata of zero bytes, and debug.setmetatable gives it the genuine
    // metatable. Only a check of the block's size can then tell it from a record.
    ASSERT_EQ("", host.Run("fake = newproxy(false) debug.setmetatable(fake, "
                           "debug.getregistry().LBitmap)"));
    lua_getglobal(host.L(), "fake");
    testing::internal::CaptureStderr();
    // This case returns null and writes to the console instead of raising an error, so it can be
    // called here without protection.
    EXPECT_EQ(nullptr, checkBitmap(host.L()));
    EXPECT_EQ("Error:##err_argumrnt_not_LBitmap##\n", testing::internal::GetCapturedStderr());
}
} // namespace
