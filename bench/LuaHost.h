// Whole script calls for the benchmarks, in the tests' script host with the
// plug-in registered and a CallBack that does nothing.
#pragma once

#include "BitmapBuffer.h"
#include "ScriptHost.h"

#include <cstdint>

namespace bench
{
class LuaHost
{
public:
    LuaHost();
    ~LuaHost();
    LuaHost(const LuaHost&) = delete;
    LuaHost& operator=(const LuaHost&) = delete;

    // Hands the bitmap to the state as an LBitmap userdata kept in the
    // registry; the state deletes it.
    void SetSource(BitmapBuffer* bitmap);

    // ColorCorrection(source, {c0, c1, c2}); deletes the new bitmap at once.
    // False when the call gave no bitmap.
    bool ColorCorrection(std::int32_t c0, std::int32_t c1, std::int32_t c2);

    // GetAutoColor(source); false when the call gave no table.
    bool GetAutoColor();

private:
    void PushSource();

    test_support::PluginHost m_host;
    lua_State* m_state;
    int m_source;
};
} // namespace bench
