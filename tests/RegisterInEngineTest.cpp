// register_in_engine: the two globals and the console line.
#include "RegisterInEngine.h"

#include <gtest/gtest.h>

namespace
{
TEST(RegisterInEngineTest, StoresBothFunctionsAndWritesOneLine)
{
    lua_State* L = luaL_newstate();
    // These two values sit on the stack before the calls, so a function that pops too much or
    // leaves something behind changes the count or the string.
    lua_pushinteger(L, 1);
    lua_pushstring(L, "kept");
    lua_pushinteger(L, 7);
    lua_setglobal(L, "ColorCorrection"); // replaced without notice

    // The second round shows that registering again over existing globals gives the same result.
    // Each lua_pop keeps the height at 2.
    for (int call = 0; call < 2; ++call)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, register_in_engine(L));
        EXPECT_EQ("registered - ColorCorrection plug-in\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(2, lua_gettop(L));
        for (const char* name : {"ColorCorrection", "GetAutoColor"})
        {
            lua_getglobal(L, name);
            EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
            lua_pop(L, 1);
        }
    }
    EXPECT_STREQ("kept", lua_tostring(L, 2));
    lua_close(L);
}
} // namespace
