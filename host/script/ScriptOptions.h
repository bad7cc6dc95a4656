// The options tables of the script functions: unknown keys refused by
// name, values checked against their range.
#pragma once

#include <lua.hpp>

#include <initializer_list>

// Raises an error naming every key of the options table at index that is
// not one of names.
void CheckOptionNames(lua_State* L, int index, const char* function,
                      std::initializer_list<const char*> names);

// The boolean option name, false when absent.
bool OptionalBoolean(lua_State* L, int index, const char* name);

// A whole number option within lo..hi, or fallback when absent.
int OptionalInteger(lua_State* L, int index, const char* name, int lo, int hi, int fallback);
