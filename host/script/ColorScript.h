// The host's colour helpers for scripts: SelectPixels (a probe of reliable
// pixels for GetAutoColor), ApplyOffsets (offsets with protected blacks and
// whites) and ReportNote (the line the report shows for the photo).
#pragma once

#include <lua.hpp>

// Registers the globals SelectPixels, ApplyOffsets and ReportNote.
void RegisterColorFunctions(lua_State* L);
