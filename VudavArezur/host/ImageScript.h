// The script functions LoadBitmap(path) and SaveBitmap(bmp, path [, quality]).
#pragma once

#include <lua.hpp>

#include <cstdint>

void RegisterImageFunctions(lua_State* L, std::uint64_t maxPixels);
