// A small script host for the regression and leak tests and the fuzz
// targets: a Lua state with the "LBitmap" metatable (whose __gc deletes the
// bitmap, as the host's does), a recording CallBack, the plug-in registered,
// the host's cancel event, and a heap that can be told to refuse
// allocations.
#pragma once

#include "BitmapBuffer.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "PlatformCalls.h"
#include "register_in_engine.h"

#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace regression
{
class ScriptHost
{
public:
    ScriptHost()
    {
        L = lua_newstate(&Allocate, this);
        lua_pushcfunction(L, &luaopen_base);
        lua_call(L, 0, 0);
        luaL_newmetatable(L, kLBitmapMetatable);
        lua_pushcfunction(L, &CollectBitmap);
        lua_setfield(L, -2, "__gc");
        lua_pop(L, 1);
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, &RecordCallBack, 1);
        lua_setglobal(L, "CallBack");
        register_in_engine(L);
        m_cancelEvent = CreateEventA(nullptr, FALSE, FALSE, CancelEventName().c_str());
    }

    ~ScriptHost()
    {
        refuseAllocations = 0;
        allowAllocations = 0;
        lua_close(L);
        CloseHandle(m_cancelEvent);
    }

    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // A new LBitmap userdata on the top of the stack. The buffer is made
    // with width 0, so any width and format can be set afterwards: the rows
    // are height * bytesPerRow bytes whatever they say.
    BitmapBuffer* PushBitmap(unsigned width, unsigned height, unsigned bytesPerRow,
                             ImageFormat format = IMAGE_FORMAT_RGB24)
    {
        auto* record = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
        record->bitmap = nullptr;
        record->self = record;
        luaL_getmetatable(L, kLBitmapMetatable);
        lua_setmetatable(L, -2);
        record->bitmap =
            new BitmapBuffer(0, height, bytesPerRow, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
        record->bitmap->width = width;
        record->bitmap->format = format;
        return record->bitmap;
    }

    // An LBitmap userdata that holds no bitmap.
    void PushEmptyBitmap()
    {
        auto* record = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
        record->bitmap = nullptr;
        record->self = record;
        luaL_getmetatable(L, kLBitmapMetatable);
        lua_setmetatable(L, -2);
    }

    // A userdata of the given size with the "LBitmap" metatable or, when
    // metatable is null, with none; its bytes are zero.
    void PushUserdata(std::size_t size, const char* metatable)
    {
        void* block = lua_newuserdata(L, size);
        std::fill_n(static_cast<unsigned char*>(block), size, 0);
        if (metatable != nullptr)
        {
            luaL_newmetatable(L, metatable); // the existing table, if any
            lua_setmetatable(L, -2);
        }
    }

    // Calls the global function with the nargs values on the top of the
    // stack in protected mode. Returns the pcall status; results stay on the
    // stack and their count is in results, an error text in error.
    int Call(const char* function, int nargs)
    {
        messages.clear();
        error.clear();
        canceledAtMessage = -1;
        const int base = lua_gettop(L) - nargs;
        lua_getglobal(L, function);
        lua_insert(L, base + 1);
        const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
        if (status != 0)
        {
            const char* text = lua_tostring(L, -1);
            error = text != nullptr ? text : "?";
            lua_pop(L, 1);
        }
        results = lua_gettop(L) - base;
        return status;
    }

    // Runs a chunk in protected mode, with the same bookkeeping as Call.
    int Run(const char* chunk)
    {
        if (luaL_loadstring(L, chunk) != 0)
        {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return -1;
        }
        messages.clear();
        error.clear();
        const int base = lua_gettop(L) - 1;
        const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
        if (status != 0)
        {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        results = lua_gettop(L) - base;
        return status;
    }

    void SignalCancel() { SetEvent(m_cancelEvent); }
    void ClearCancel() { ResetEvent(m_cancelEvent); }

    lua_State* L = nullptr;
    std::vector<std::string> messages; // CallBack texts of the last call
    std::string error;                 // error text of the last call
    int results = 0;                   // values the last call returned
    std::string cancelOnMessage;       // signal the cancel event on this text
    long cancelAtMessage = -1;         // or on the message of this index
    long canceledAtMessage = -1;       // index of the message that signalled
    bool callBackRaises = false;       // CallBack raises an error after recording
    bool callBackCollects = false;     // CallBack runs a full garbage collection
    long refuseAllocations = 0;        // Lua allocations to refuse from now on
    long allowAllocations = 0;         // ... after letting this many through
    long allocations = 0;              // Lua allocations (growths) so far

private:
    static void* Allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize)
    {
        auto* host = static_cast<ScriptHost*>(ud);
        if (newSize == 0)
        {
            std::free(block);
            return nullptr;
        }
        if (newSize > oldSize)
        {
            ++host->allocations;
            if (host->allowAllocations > 0)
            {
                --host->allowAllocations;
            }
            else if (host->refuseAllocations > 0)
            {
                --host->refuseAllocations;
                return nullptr;
            }
        }
        return std::realloc(block, newSize);
    }

    static int CollectBitmap(lua_State* L)
    {
        auto* record = static_cast<LBitmap*>(lua_touserdata(L, 1));
        if (record != nullptr && lua_objlen(L, 1) >= sizeof(LBitmap))
        {
            delete record->bitmap;
            record->bitmap = nullptr;
        }
        return 0;
    }

    static int RecordCallBack(lua_State* L)
    {
        auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
        const char* text = luaL_checkstring(L, 1);
        host->messages.emplace_back(text);
        const long index = static_cast<long>(host->messages.size()) - 1;
        if ((!host->cancelOnMessage.empty() && host->cancelOnMessage == text) ||
            host->cancelAtMessage == index)
        {
            host->SignalCancel();
            host->canceledAtMessage = index;
        }
        if (host->callBackCollects)
        {
            lua_gc(L, LUA_GCCOLLECT, 0);
        }
        if (host->callBackRaises)
        {
            return luaL_error(L, "CallBack refuses %s", text);
        }
        return 0;
    }

    HANDLE m_cancelEvent = nullptr;
};
} // namespace regression
