/*
 * Runs one script inside a protected call and hands it the command line as Lua globals. RunScript
 * first fills arg, then puts the Traceback handler on the stack, loads the chunk above it and
 * pushes the script's arguments last, because lua_pcall expects that layout. A load error and a
 * runtime error both end in Report, which turns the message on top of the stack into the exit
 * status 1.
 */
#include "ScriptRunner.h"

#include <cstdio>
#include <cstring>

namespace
{
// Message handler of the protected call: the error with a traceback.
int Traceback(lua_State* L)
{
    // lua_isstring also accepts numbers, so error(42) keeps its value and gets a traceback.
    if (!lua_isstring(L, 1))
    {
        if (lua_isnoneornil(L, 1) || !luaL_callmeta(L, 1, "__tostring") || !lua_isstring(L, -1))
        {
            lua_pushliteral(L, "(error object is not a string)");
        }
        lua_replace(L, 1);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1))
    {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    // Level 1 would be this handler itself, so the trace starts at level 2, the function that
    // raised the error.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

void SetArgTable(lua_State* L, int argc, char** argv, int scriptIndex)
{
    lua_createtable(L, argc - scriptIndex, scriptIndex + 1);
    for (int i = 0; i < argc; ++i)
    {
        lua_pushstring(L, argv[i]);
        // With scriptIndex 2 and argc 5 the keys run from -2 (the program) through 0 (the script)
        // to 2 (its last argument).
        lua_rawseti(L, -2, i - scriptIndex);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "arg");
}

int Report(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "vudavarezur: %s\n", message ? message : "(error object is not a string)");
    std::fflush(stderr);
    lua_pop(L, 1);
    return 1;
}
} // namespace

int RunScript(lua_State* L, int argc, char** argv, int scriptIndex)
{
    SetArgTable(L, argc, argv, scriptIndex);
    const char* script = argv[scriptIndex];
    lua_pushcfunction(L, &Traceback);
    // An absolute index stays valid while the chunk and its arguments are pushed above the
    // handler.
    const int handler = lua_gettop(L);
    const bool fromStdin = std::strcmp(script, "-") == 0;
    // A null file name makes luaL_loadfile read standard input.
    if (luaL_loadfile(L, fromStdin ? nullptr : script) != 0)
    {
        return Report(L);
    }
    const int count = argc - scriptIndex - 1;
    luaL_checkstack(L, count, "too many arguments to script");
    for (int i = scriptIndex + 1; i < argc; ++i)
    {
        lua_pushstring(L, argv[i]);
    }
    const int status = lua_pcall(L, count, 0, handler);
    if (status != 0)
    {
        return Report(L);
    }
    lua_settop(L, handler - 1);
    return 0;
}

void SetScriptArgs(lua_State* L, const std::map<std::string, std::string>& args)
{
    lua_createtable(L, 0, static_cast<int>(args.size()));
    for (const auto& [name, value] : args)
    {
        // The explicit length keeps zero bytes inside a value.
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, -2, name.c_str());
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "ScriptArgs");
}
