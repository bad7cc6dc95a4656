// Loading plug-in modules: dlopen off Windows, LoadLibrary on Windows.
// A module is kept loaded for the rest of the process; unloading it would
// take the script functions away from the state.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

// Loads the module at path and calls its register_in_engine with L.
// False with a message when the module or the entry point is missing.
bool LoadPluginModule(const std::string& path, lua_State* L, std::string& error);

// The running program's file; empty when it cannot be found.
std::string ProgramFile();

// The directory that holds the running program, with a trailing separator;
// empty when it cannot be found.
std::string ProgramDirectory();

// Where the default plug-in is looked for, best first.
std::vector<std::string> DefaultPluginCandidates();
