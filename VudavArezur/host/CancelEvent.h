// The host's cancel event "Local\ZOVAZEDI_CANCELED_EVENT_<pid>": created at
// start, set by Ctrl-C and by the script's RequestCancel, tested and reset
// by the plug-in before each strip.
#pragma once

#include "PlatformCalls.h"

#include <lua.hpp>

#include <string>

// Creates (or opens) this process's cancel event and clears it: an event
// left behind by an earlier process with the same id may still be set.
// Null with a message on failure. The event is closed at exit at the latest,
// so that os.exit in a script leaves no named event behind.
HANDLE CreateCancelEvent(std::string& error);

// Closes the event once; later calls, from any thread, do nothing.
void CloseCancelEvent();

// Registers the global RequestCancel(), which sets event.
void RegisterRequestCancel(lua_State* L, HANDLE event);

// Ctrl-C sets event once; a second Ctrl-C closes the event and ends the
// program with status 130.
void InstallInterruptHandler(HANDLE event);
