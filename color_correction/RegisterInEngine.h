// The module's exported entry point: hosts call it once with their state.
#pragma once

#include "KavExport.h"

#include <lua.hpp>

extern "C" KAV_API int register_in_engine(lua_State* L);
