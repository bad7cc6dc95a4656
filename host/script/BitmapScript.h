// The host's side of the LBitmap userdata: the registry's "LBitmap"
// metatable with its finaliser and methods, and the script function
// NewBitmap.
#pragma once

#include "BitmapBuffer.h"

#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>

// Stores the metatable under "LBitmap" in the registry and registers the
// global NewBitmap, which refuses bitmaps of more than maxPixels pixels.
void RegisterBitmapType(lua_State* L, std::uint64_t maxPixels);

// The bitmap of the LBitmap argument at index; raises an argument error for
// anything else, or for an LBitmap that holds no bitmap.
BitmapBuffer& CheckBitmapArgument(lua_State* L, int index);

// Whether the value at index is an LBitmap userdata.
bool IsBitmap(lua_State* L, int index);

// Raises the error message on the top of the stack, prefixed with the
// script position that called the running C function.
int RaiseWithPosition(lua_State* L);

// An exception's text, copied out of its handler: a Lua call there may raise
// a memory error, whose jump would leave the exception behind, so texts are
// pushed only after the handler has ended.
struct ErrorText
{
    char text[4096] = "";

    void Take(const std::exception& e) { std::snprintf(text, sizeof text, "%s", e.what()); }
};
