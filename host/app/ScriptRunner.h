// Running the user's script the way the stock Lua interpreter does.
#pragma once

#include <lua.hpp>

#include <map>
#include <string>

// Sets the global arg (arg[0] the script, arg[1..] its arguments, negative
// indices the program and its options), loads argv[scriptIndex] ("-" is
// standard input) and runs it with its arguments as '...'. A failure is
// printed on standard error with its file, line and a traceback. Returns the
// exit status: 0 on success, 1 on any error.
int RunScript(lua_State* L, int argc, char** argv, int scriptIndex);

// Sets the global table ScriptArgs: NAME = "VALUE" for each --script-arg,
// empty without any.
void SetScriptArgs(lua_State* L, const std::map<std::string, std::string>& args);
