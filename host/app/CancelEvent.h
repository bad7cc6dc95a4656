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

// Closes the event once; later calls, from any thread, do nothing. The
// event is taken from CurrentCancelEvent() before it is closed.
void CloseCancelEvent();

// The open cancel event, or null before its creation and once it is being
// closed. Safe in a signal handler.
HANDLE CurrentCancelEvent();

// Registers the global RequestCancel(), which sets event.
void RegisterRequestCancel(lua_State* L, HANDLE event);

// Ctrl-C sets the current cancel event once; a second Ctrl-C removes the
// event (and, off Windows, the temporary file of a save under way) and ends
// the program with status 130. Off Windows SIGTERM and SIGHUP do the same
// at once and end the program by that signal.
void InstallInterruptHandler();
