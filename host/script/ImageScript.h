// The script functions LoadBitmap(path [, options]) and
// SaveBitmap(bmp, path [, quality | options]).
#pragma once

#include <lua.hpp>

#include <cstdint>

// quiet: the files' notices (reduced samples, dropped alpha or metadata) go
// to the log only, not to standard error.
void RegisterImageFunctions(lua_State* L, std::uint64_t maxPixels, bool quiet = false);
