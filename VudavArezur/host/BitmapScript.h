// The host's side of the LBitmap userdata: the registry's "LBitmap"
// metatable with its finaliser and methods, and the script function
// NewBitmap.
#pragma once

#include "BitmapBuffer.h"

#include <lua.hpp>

#include <cstdint>

// Stores the metatable under "LBitmap" in the registry and registers the
// global NewBitmap, which refuses bitmaps of more than maxPixels pixels.
void RegisterBitmapType(lua_State* L, std::uint64_t maxPixels);

// The bitmap of the LBitmap argument at index; raises an argument error for
// anything else, or for an LBitmap that holds no bitmap.
BitmapBuffer& CheckBitmapArgument(lua_State* L, int index);

// Raises the error message on the top of the stack, prefixed with the
// script position that called the running C function.
int RaiseWithPosition(lua_State* L);
