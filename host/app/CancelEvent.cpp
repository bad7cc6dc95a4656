/*
 * Keeps the process's cancel event in an atomic handle that creation fills and closing empties by
 * exchange, so only one caller gets the handle to close. The script function carries the handle as
 * a Lua upvalue instead of reading the atomic.
 */
#include "CancelEvent.h"

#include "OutputStuff.h"

#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<HANDLE> g_event{nullptr};
// A lock taken inside a handler could deadlock with the thread it interrupted.
static_assert(std::atomic<HANDLE>::is_always_lock_free, "read in signal handlers");

int RequestCancel(lua_State* L)
{
    HANDLE event = lua_touserdata(L, lua_upvalueindex(1));
    if (!SetEvent(event))
    {
        return luaL_error(L, "RequestCancel: cannot set the cancel event");
    }
    return 0;
}
} // namespace

HANDLE CreateCancelEvent(std::string& error)
{
    const std::string name = CancelEventName();
    // Manual-reset and initially unset: once set, it stays set until ResetEvent, however many
    // waits it satisfies.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr)
    {
        error = "cannot create the cancel event " + name + " (error " +
                std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    ResetEvent(event);
    g_event.store(event);
    std::atexit(&CloseCancelEvent);
    return event;
}

HANDLE CurrentCancelEvent()
{
    return g_event.load();
}

void CloseCancelEvent()
{
    HANDLE event = g_event.exchange(nullptr);
    if (event != nullptr)
    {
        CloseHandle(event);
    }
}

void RegisterRequestCancel(lua_State* L, HANDLE event)
{
    lua_pushlightuserdata(L, event);
    lua_pushcclosure(L, &RequestCancel, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "RequestCancel");
}
