#include "LuaHost.h"

#include "LBitmap.h"
#include "register_in_engine.h"

namespace bench
{
namespace
{
void DeleteBitmapAt(lua_State* L, int index)
{
    auto* record = static_cast<LBitmap*>(lua_touserdata(L, index));
    if (record != nullptr)
    {
        delete record->bitmap;
        record->bitmap = nullptr;
    }
}

int CollectBitmap(lua_State* L)
{
    DeleteBitmapAt(L, 1);
    return 0;
}

int IgnoreCallBack(lua_State*)
{
    return 0;
}
} // namespace

LuaHost::LuaHost() : m_state(luaL_newstate()), m_source(LUA_NOREF)
{
    luaL_openlibs(m_state);
    luaL_newmetatable(m_state, kLBitmapMetatable);
    lua_pushcfunction(m_state, CollectBitmap);
    lua_setfield(m_state, -2, "__gc");
    lua_pop(m_state, 1);
    lua_pushcfunction(m_state, IgnoreCallBack);
    lua_setglobal(m_state, "CallBack");
    register_in_engine(m_state);
}

LuaHost::~LuaHost()
{
    lua_close(m_state);
}

void LuaHost::SetSource(BitmapBuffer* bitmap)
{
    luaL_unref(m_state, LUA_REGISTRYINDEX, m_source);
    auto* record = static_cast<LBitmap*>(lua_newuserdata(m_state, sizeof(LBitmap)));
    record->bitmap = bitmap;
    record->self = record;
    luaL_getmetatable(m_state, kLBitmapMetatable);
    lua_setmetatable(m_state, -2);
    m_source = luaL_ref(m_state, LUA_REGISTRYINDEX);
}

void LuaHost::PushSource()
{
    lua_rawgeti(m_state, LUA_REGISTRYINDEX, m_source);
}

bool LuaHost::ColorCorrection(std::int32_t c0, std::int32_t c1, std::int32_t c2)
{
    lua_getglobal(m_state, "ColorCorrection");
    PushSource();
    lua_createtable(m_state, 3, 0);
    const std::int32_t offsets[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i)
    {
        lua_pushinteger(m_state, offsets[i]);
        lua_rawseti(m_state, -2, i + 1);
    }
    bool ok = lua_pcall(m_state, 2, 1, 0) == 0 && lua_isuserdata(m_state, -1);
    if (ok)
    {
        // Freed now rather than by the collector, which does not see its size.
        DeleteBitmapAt(m_state, -1);
    }
    lua_settop(m_state, 0);
    return ok;
}

bool LuaHost::GetAutoColor()
{
    lua_getglobal(m_state, "GetAutoColor");
    PushSource();
    const bool ok = lua_pcall(m_state, 1, 1, 0) == 0 && lua_istable(m_state, -1);
    lua_settop(m_state, 0);
    return ok;
}
} // namespace bench
