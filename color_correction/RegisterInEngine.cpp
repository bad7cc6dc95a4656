// register_in_engine: the module's entry point for the host engine.
#include "register_in_engine.h"

#include "ScriptFunctions.h"

#include <iostream>

// Stores ColorCorrection and GetAutoColor as globals of the host's state and
// writes one line to standard output. The stack is left as it was found.
extern "C" KAV_API int register_in_engine(lua_State* L)
{
    lua_pushcclosure(L, &kav::ColorCorrection, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "ColorCorrection");
    lua_pushcclosure(L, &kav::GetAutoColor, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "GetAutoColor");
    std::cout << "registered - ColorCorrection plug-in" << std::endl;
    return 0;
}
