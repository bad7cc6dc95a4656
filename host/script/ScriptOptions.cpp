/*
 * Serves script functions that take an options table: the key check walks the whole table first,
 * then one typed getter per option reads its value. The getters leave the Lua stack as they found
 * it, and bad input leaves through a Lua error, not a return value.
 */
#include "ScriptOptions.h"

#include "BitmapScript.h"

#include <cstdio>
#include <cstring>

// Raises an error naming every key of the options table at index that is
// not one of names.
void CheckOptionNames(lua_State* L, int index, const char* function,
                      std::initializer_list<const char*> names)
{
    char unknown[512] = "";
    // From here the stack is one deeper, so index must be absolute; a negative one would point
    // elsewhere.
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        // Drops the value and keeps the key, which the next lua_next needs.
        lua_pop(L, 1);
        bool known = false;
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            for (const char* name : names)
            {
                known = known || std::strcmp(lua_tostring(L, -1), name) == 0;
            }
        }
        if (!known)
        {
            // A copy, so that lua_tostring leaves the key for lua_next.
            lua_pushvalue(L, -1);
            const char* text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                                   ? lua_tostring(L, -1)
                                   : luaL_typename(L, -1);
            const std::size_t used = std::strlen(unknown);
            // Appends within the buffer: keys foo and 3 may give 'foo', '3', and a longer list is
            // cut.
            std::snprintf(unknown + used, sizeof unknown - used, "%s'%s'", used ? ", " : "", text);
            lua_pop(L, 1);
        }
    }
    if (unknown[0] != '\0')
    {
        lua_pushfstring(L, "%s: unknown option %s", function, unknown);
        RaiseWithPosition(L);
    }
}

bool OptionalBoolean(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    const int type = lua_type(L, -1);
    // Checked first because lua_toboolean takes 0 and "false" as true.
    if (type != LUA_TNIL && type != LUA_TBOOLEAN)
    {
        luaL_error(L, "option %s must be true or false", name);
    }
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

// A whole number option within lo..hi, or fallback when absent.
int OptionalInteger(lua_State* L, int index, const char* name, int lo, int hi, int fallback)
{
    lua_getfield(L, index, name);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return fallback;
    }
    const lua_Number value = lua_tonumber(L, -1);
    // The type test refuses "5", which lua_tonumber converts. The negated range test also refuses
    // NaN and comes before the cast, so the cast stays within int; 2.5 becomes 2, differs and is
    // refused.
    if (lua_type(L, -1) != LUA_TNUMBER || !(value >= lo && value <= hi) ||
        value != static_cast<lua_Number>(static_cast<int>(value)))
    {
        luaL_error(L, "option %s must be a whole number from %d to %d", name, lo, hi);
    }
    lua_pop(L, 1);
    return static_cast<int>(value);
}
