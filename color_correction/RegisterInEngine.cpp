// register_in_engine: the module's entry point for the host engine.
#include "RegisterInEngine.h"

#include "ScriptFunctions.h"

#include <iostream>

namespace
{
// The script functions, by the names of their globals, in the order they
// are stored.
const luaL_Reg kScriptFunctions[] = {
    {"ColorCorrection", &kav::ColorCorrection},
    {"GetAutoColor", &kav::GetAutoColor},
    {nullptr, nullptr},
};
} // namespace

// Stores the script functions as globals of the host's state and writes one
// line to standard output. The stack is left as it was found.
extern "C" KAV_API int register_in_engine(lua_State* L)
{
    for (const luaL_Reg* function = kScriptFunctions; function->name != nullptr; ++function)
    {
        lua_pushcclosure(L, function->func, 0);
        lua_setfield(L, LUA_GLOBALSINDEX, function->name);
    }
    std::cout << "registered - ColorCorrection plug-in" << std::endl;
    return 0;
}
