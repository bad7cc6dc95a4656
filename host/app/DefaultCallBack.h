// The default global CallBack(text): the plug-in's progress texts
// ("<name>:%<n>") draw a progress bar on standard error when it is a
// terminal; every other text (the final statuses such as
// "ColorCorrection:OK") is printed as one line on standard error. Scripts
// may replace the global with a function of their own.
#pragma once

#include <lua.hpp>

void RegisterDefaultCallBack(lua_State* L, bool terminal);
