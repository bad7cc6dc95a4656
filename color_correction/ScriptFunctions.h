// The plug-in's script functions, registered by register_in_engine.
#pragma once

#include <lua.hpp>

namespace kav
{
// ColorCorrection(bitmap, {c0, c1, c2}) -> new bitmap, or nothing.
int ColorCorrection(lua_State* L);

// GetAutoColor(bitmap) -> {c0, c1, c2}, or nothing.
int GetAutoColor(lua_State* L);
} // namespace kav
