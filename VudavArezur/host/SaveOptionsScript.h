// SaveBitmap's options table: the names each file format takes, checked
// against the format of the path's extension.
#pragma once

#include "PhotoCodecs.h"

#include <lua.hpp>

#include <cstddef>

// Reads the table at index into options. False, with the reason in
// error[0..size), for a name the format does not take or a value out of
// its range.
bool ReadSaveOptions(lua_State* L, int index, const char* path, PhotoSaveOptions* options,
                     char* error, std::size_t size);
