// The script functions' arguments from a script: a wrong or missing one
// raises the Lua argument error naming its position and type and sends no
// CallBack text; a missing offsets table is "ColorCorrection:FAIL" and no
// result. Either way the stack is kept and no bitmap is left behind.
#include "ScriptHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using test_support::PluginHost;

struct ArgumentCase
{
    const char* chunk;
    const char* error; // the text after "<chunk>:1: ", or null for no error
    const char* final; // the one CallBack text, or null for none
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.chunk;
}

// Globals of every case: source, an RGB bitmap of 4 x 4 pixels; other, an
// LBitmap-sized userdata of another type; bare, one without a metatable;
// light, a light userdata.
class ArgumentErrorTest : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(ArgumentErrorTest, RaisesOrFailsAndLeavesNothing)
{
    const ArgumentCase& c = GetParam();
    ASSERT_EQ(0u, BitmapBuffer::LiveBuffers());
    {
        PluginHost host;
        lua_State* L = host.L();
        host.PushBitmap(PluginHost::NewRgb(4, 4, 1, 2, 3));
        lua_setglobal(L, "source");
        host.PushUserdata(sizeof(LBitmap), "Other");
        lua_setglobal(L, "other");
        host.PushUserdata(sizeof(LBitmap), nullptr);
        lua_setglobal(L, "bare");
        lua_pushlightuserdata(L, &host);
        lua_setglobal(L, "light");
        const int top = lua_gettop(L);

        const int status = host.RunChunk(c.chunk);
        if (c.error != nullptr)
        {
            EXPECT_EQ(LUA_ERRRUN, status);
            const std::string tail = std::string(":1: ") + c.error;
            ASSERT_GE(host.error.size(), tail.size()) << host.error;
            EXPECT_EQ(tail, host.error.substr(host.error.size() - tail.size())) << host.error;
        }
        else
        {
            EXPECT_EQ(0, status) << host.error;
        }
        if (c.final == nullptr)
        {
            EXPECT_TRUE(host.messages.empty()) << host.messages.front();
        }
        else
        {
            ASSERT_EQ(1u, host.messages.size());
            EXPECT_EQ(c.final, host.messages[0]);
        }
        EXPECT_EQ(0, host.results);
        EXPECT_EQ(top, lua_gettop(L));
        EXPECT_EQ(1u, BitmapBuffer::LiveBuffers()) << "only the source";
    }
    EXPECT_EQ(0u, BitmapBuffer::LiveBuffers());
}

const ArgumentCase kColorCorrectionCases[] = {
    // No offsets table: a failure of the call, not of an argument.
    {"ColorCorrection()", nullptr, "ColorCorrection:FAIL"},
    {"ColorCorrection(source, 5)", nullptr, "ColorCorrection:FAIL"},
    // The value below the empty frame is left alone.
    {"local keep = 'keep'; ColorCorrection(); assert(keep == 'keep')", nullptr,
     "ColorCorrection:FAIL"},
    // The bitmap argument, below the table.
    {"ColorCorrection({1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (userdata expected, got no value)", nullptr},
    {"ColorCorrection(5, {1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (userdata expected, got number)", nullptr},
    {"ColorCorrection(nil, {1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (userdata expected, got nil)", nullptr},
    {"ColorCorrection('x', {1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (userdata expected, got string)", nullptr},
    {"ColorCorrection(other, {1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (LBitmap expected, got userdata)", nullptr},
    {"ColorCorrection(bare, {1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (LBitmap expected, got userdata)", nullptr},
    {"ColorCorrection(io.stdout, {1, 2, 3})",
     "bad argument #1 to 'ColorCorrection' (LBitmap expected, got userdata)", nullptr},
    {"ColorCorrection(1, other, {1, 2, 3})",
     "bad argument #2 to 'ColorCorrection' (LBitmap expected, got userdata)", nullptr},
    // The offsets, entries 1 to 3 of the table.
    {"ColorCorrection(source, {})",
     "bad argument #2 to 'ColorCorrection' (offset 1: number expected, got nil)", nullptr},
    {"ColorCorrection(source, {1, 2})",
     "bad argument #2 to 'ColorCorrection' (offset 3: number expected, got nil)", nullptr},
    {"ColorCorrection(source, {'x', 1, 2})",
     "bad argument #2 to 'ColorCorrection' (offset 1: number expected, got string)", nullptr},
    {"ColorCorrection(source, {1, {}, 3})",
     "bad argument #2 to 'ColorCorrection' (offset 2: number expected, got table)", nullptr},
    {"ColorCorrection(source, {1, 2, true})",
     "bad argument #2 to 'ColorCorrection' (offset 3: number expected, got boolean)", nullptr},
    {"ColorCorrection(source, {0/0, 0, 0})",
     "bad argument #2 to 'ColorCorrection' (number has no integer representation)", nullptr},
    {"ColorCorrection(source, {r = 1, g = 2, b = 3})",
     "bad argument #2 to 'ColorCorrection' (offset 1: number expected, got nil)", nullptr},
    {"ColorCorrection(source, {1, 2, [4] = 4})",
     "bad argument #2 to 'ColorCorrection' (offset 3: number expected, got nil)", nullptr},
    {"ColorCorrection(nil, source, {1, 'x', 3})",
     "bad argument #3 to 'ColorCorrection' (offset 2: number expected, got string)", nullptr},
};

const ArgumentCase kGetAutoColorCases[] = {
    {"GetAutoColor()", "bad argument #1 to 'GetAutoColor' (userdata expected, got no value)",
     nullptr},
    {"GetAutoColor(5)", "bad argument #1 to 'GetAutoColor' (userdata expected, got number)",
     nullptr},
    {"GetAutoColor(nil)", "bad argument #1 to 'GetAutoColor' (userdata expected, got nil)",
     nullptr},
    {"GetAutoColor({})", "bad argument #1 to 'GetAutoColor' (userdata expected, got table)",
     nullptr},
    {"GetAutoColor(light)", "bad argument #1 to 'GetAutoColor' (userdata expected, got userdata)",
     nullptr},
    {"GetAutoColor(other)", "bad argument #1 to 'GetAutoColor' (LBitmap expected, got userdata)",
     nullptr},
    {"GetAutoColor(bare)", "bad argument #1 to 'GetAutoColor' (LBitmap expected, got userdata)",
     nullptr},
    {"GetAutoColor(newproxy(true))",
     "bad argument #1 to 'GetAutoColor' (LBitmap expected, got userdata)", nullptr},
};

INSTANTIATE_TEST_SUITE_P(ColorCorrection, ArgumentErrorTest,
                         ::testing::ValuesIn(kColorCorrectionCases));
INSTANTIATE_TEST_SUITE_P(GetAutoColor, ArgumentErrorTest, ::testing::ValuesIn(kGetAutoColorCases));
} // namespace
