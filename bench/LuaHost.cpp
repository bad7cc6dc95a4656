#include "LuaHost.h"

#include "LBitmap.h"

namespace bench
{
namespace
{
int IgnoreCallBack(lua_State*)
{
    return 0;
}
} // namespace

LuaHost::LuaHost() : m_state(m_host.L()), m_source(LUA_NOREF)
{
    // The calls' texts are not kept: nothing grows from one run to the next.
    lua_pushcfunction(m_state, IgnoreCallBack);
    lua_setglobal(m_state, "CallBack");
}

LuaHost::~LuaHost() = default;

void LuaHost::SetSource(BitmapBuffer* bitmap)
{
    luaL_unref(m_state, LUA_REGISTRYINDEX, m_source);
    m_host.PushBitmap(bitmap);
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
        auto* record = static_cast<LBitmap*>(lua_touserdata(m_state, -1));
        delete record->bitmap;
        record->bitmap = nullptr;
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
