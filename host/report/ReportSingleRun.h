// The report of a single run: the photo the script loaded first and the
// file it saved last, written as a page of one row when the run ends (also
// when the script ends it with os.exit).
#pragma once

#include <lua.hpp>

#include <string>

// Makes the report folder and starts recording in this process; L's
// ColorCorrection is wrapped to record its offsets. False with a message.
bool StartSingleRunReport(lua_State* L, const std::string& pagePath, const std::string& script,
                          std::string& error);

// Writes the page for a run that ended with status; a message on standard
// error when it cannot. Does nothing the second time.
void FinishSingleRunReport(int status);
