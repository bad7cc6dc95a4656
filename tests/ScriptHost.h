// The one script host of the tests, the fuzz targets and the benchmarks: a
// Lua state set up as the engine's host sets it up (standard libraries, the
// registry's "LBitmap" metatable whose __gc deletes the bitmap, a global
// CallBack that records each text), a heap that can be told to refuse
// allocations, and the host's cancel event. Header-only, so that the fuzz
// targets need no test library.
#pragma once

#include "BitmapBuffer.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "PlatformCalls.h"
#include "RegisterInEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace test_support
{
// The host's cancel event of this process, manual-reset unless asked.
class CancelEvent
{
public:
    explicit CancelEvent(bool manualReset = true)
        : m_event(
              CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, CancelEventName().c_str())),
          m_manualReset(manualReset)
    {
    }
    ~CancelEvent() { CloseHandle(m_event); }
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;

    void Set() { SetEvent(m_event); }
    void Reset() { ResetEvent(m_event); }

    // Whether the event is set; an auto-reset event is set again after the
    // look.
    bool IsSet()
    {
        const bool set = WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0;
        if (set && !m_manualReset)
        {
            SetEvent(m_event);
        }
        return set;
    }

private:
    HANDLE m_event;
    bool m_manualReset;
};

// Whether a host holds a cancel event of its own while it lives.
enum class HostCancel
{
    kNone,      // the test makes one where it needs one
    kAutoReset, // an auto-reset event, for SignalCancel and the triggers
};

// The Lua libraries a host opens.
enum class HostLibraries
{
    kStandard, // all of them, as the engine's host does
    kBase,     // the base library alone: no metatable names of other
               // libraries (such as io's "FILE*") for values to take up
};

class ScriptHost
{
public:
    explicit ScriptHost(HostCancel cancel = HostCancel::kNone,
                        HostLibraries libraries = HostLibraries::kStandard)
    {
        m_state = lua_newstate(&Allocate, this);
        if (libraries == HostLibraries::kStandard)
        {
            luaL_openlibs(m_state);
        }
        else
        {
            lua_pushcfunction(m_state, &luaopen_base);
            lua_call(m_state, 0, 0);
        }
        luaL_newmetatable(m_state, kLBitmapMetatable);
        lua_pushcfunction(m_state, &CollectBitmap);
        lua_setfield(m_state, -2, "__gc");
        lua_pop(m_state, 1);
        lua_pushlightuserdata(m_state, this);
        lua_pushcclosure(m_state, &RecordCallBack, 1);
        lua_setglobal(m_state, "CallBack");
        if (cancel == HostCancel::kAutoReset)
        {
            m_cancelEvent = std::make_unique<CancelEvent>(false);
        }
    }

    ~ScriptHost()
    {
        refuseAllocations = 0;
        allowAllocations = 0;
        lua_close(m_state);
    }

    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    lua_State* L() const { return m_state; }

    // Pushes a new LBitmap userdata owning bitmap (may be null).
    void PushBitmap(BitmapBuffer* bitmap)
    {
        auto* record = static_cast<LBitmap*>(lua_newuserdata(m_state, sizeof(LBitmap)));
        record->bitmap = bitmap;
        record->self = record;
        luaL_getmetatable(m_state, kLBitmapMetatable);
        lua_setmetatable(m_state, -2);
    }

    // A new LBitmap userdata whose bitmap has the given members, whatever
    // they say: the buffer is made with width 0 and format 3, so its rows are
    // height * bytesPerRow bytes.
    BitmapBuffer* PushBitmapWithMembers(unsigned width, unsigned height, unsigned bytesPerRow,
                                        ImageFormat format = IMAGE_FORMAT_RGB24)
    {
        PushBitmap(nullptr);
        auto* record = static_cast<LBitmap*>(lua_touserdata(m_state, -1));
        record->bitmap =
            new BitmapBuffer(0, height, bytesPerRow, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
        record->bitmap->width = width;
        record->bitmap->format = format;
        return record->bitmap;
    }

    // A userdata of the given size with the named metatable (made when there
    // is none yet) or, when metatable is null, with none; its bytes are zero.
    void PushUserdata(std::size_t size, const char* metatable)
    {
        void* block = lua_newuserdata(m_state, size);
        std::fill_n(static_cast<unsigned char*>(block), size, 0);
        if (metatable != nullptr)
        {
            luaL_newmetatable(m_state, metatable); // the existing table, if any
            lua_setmetatable(m_state, -2);
        }
    }

    // A format-3 bitmap of width x height, pitch rounded up to 4 bytes, every
    // pixel holding the bytes b0, b1, b2 in memory order.
    static BitmapBuffer* NewRgb(unsigned width, unsigned height, unsigned char b0 = 0,
                                unsigned char b1 = 0, unsigned char b2 = 0)
    {
        const unsigned pitch = (width * 3 + 3) / 4 * 4;
        auto* bitmap =
            new BitmapBuffer(width, height, pitch, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
        unsigned char* rows = bitmap->Lock(0, height);
        for (unsigned y = 0; y < height; ++y)
        {
            for (unsigned x = 0; x < width; ++x)
            {
                unsigned char* pixel = rows + std::size_t(y) * pitch + x * 3;
                pixel[0] = b0, pixel[1] = b1, pixel[2] = b2;
            }
        }
        bitmap->Unlock(rows);
        return bitmap;
    }

    // Runs a chunk, dropping what it returns; the error message, or "".
    std::string Run(const std::string& chunk)
    {
        if (luaL_loadstring(m_state, chunk.c_str()) != 0 || lua_pcall(m_state, 0, 0, 0) != 0)
        {
            std::string text = lua_tostring(m_state, -1);
            lua_pop(m_state, 1);
            return text;
        }
        return "";
    }

    // Calls the global function with the nargs values on the top of the
    // stack in protected mode. Returns the pcall status; results stay on the
    // stack and their count is in results, an error text in error.
    int Call(const char* function, int nargs)
    {
        messages.clear();
        error.clear();
        canceledAtMessage = -1;
        const int base = lua_gettop(m_state) - nargs;
        lua_getglobal(m_state, function);
        lua_insert(m_state, base + 1);
        const int status = lua_pcall(m_state, nargs, LUA_MULTRET, 0);
        if (status != 0)
        {
            const char* text = lua_tostring(m_state, -1);
            error = text != nullptr ? text : "?";
            lua_pop(m_state, 1);
        }
        results = lua_gettop(m_state) - base;
        return status;
    }

    // Runs a chunk in protected mode with the bookkeeping of Call; -1 when
    // it does not compile.
    int RunChunk(const char* chunk)
    {
        if (luaL_loadstring(m_state, chunk) != 0)
        {
            error = lua_tostring(m_state, -1);
            lua_pop(m_state, 1);
            return -1;
        }
        messages.clear();
        error.clear();
        const int base = lua_gettop(m_state) - 1;
        const int status = lua_pcall(m_state, 0, LUA_MULTRET, 0);
        if (status != 0)
        {
            error = lua_tostring(m_state, -1);
            lua_pop(m_state, 1);
        }
        results = lua_gettop(m_state) - base;
        return status;
    }

    // The host's own cancel event (HostCancel::kAutoReset); a host made
    // without one makes it on the first signal.
    void SignalCancel()
    {
        if (!m_cancelEvent)
        {
            m_cancelEvent = std::make_unique<CancelEvent>(false);
        }
        m_cancelEvent->Set();
    }
    void ClearCancel()
    {
        if (m_cancelEvent)
        {
            m_cancelEvent->Reset();
        }
    }

    std::vector<std::string> messages;                 // CallBack texts
    std::function<void(const std::string&)> onMessage; // runs on each text
    std::string error;                                 // error text of the last Call or RunChunk
    int results = 0;                                   // values the last Call or RunChunk returned
    std::string cancelOnMessage;                       // signal the cancel event on this text
    long cancelAtMessage = -1;                         // or on the message of this index
    long canceledAtMessage = -1;                       // index of the message that signalled
    bool callBackRaises = false;                       // CallBack raises an error after recording
    bool callBackCollects = false;                     // CallBack runs a full garbage collection
    long refuseAllocations = 0;                        // Lua allocations to refuse from now on
    long allowAllocations = 0;                         // ... after letting this many through
    long allocations = 0;                              // Lua allocations (growths) so far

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
        if (host->onMessage)
        {
            host->onMessage(host->messages.back());
        }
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

    lua_State* m_state;
    std::unique_ptr<CancelEvent> m_cancelEvent;
};

// A ScriptHost with the plug-in registered (its console line swallowed),
// and helpers for the results of its script functions.
class PluginHost : public ScriptHost
{
public:
    explicit PluginHost(HostCancel cancel = HostCancel::kNone,
                        HostLibraries libraries = HostLibraries::kStandard)
        : ScriptHost(cancel, libraries)
    {
        std::ostringstream console;
        std::streambuf* const kept = std::cout.rdbuf(console.rdbuf());
        register_in_engine(L());
        std::cout.rdbuf(kept);
    }

    // The bitmap of the LBitmap global `name`.
    BitmapBuffer* Global(const char* name)
    {
        lua_getglobal(L(), name);
        void* block = lua_touserdata(L(), -1);
        bool isBitmap = false;
        if (block != nullptr && lua_getmetatable(L(), -1))
        {
            luaL_getmetatable(L(), kLBitmapMetatable);
            isBitmap = lua_rawequal(L(), -1, -2);
            lua_pop(L(), 2);
        }
        lua_pop(L(), 1);
        return isBitmap ? static_cast<LBitmap*>(block)->bitmap : nullptr;
    }

    // Text messages other than progress.
    std::vector<std::string> Statuses() const
    {
        std::vector<std::string> out;
        for (const std::string& m : messages)
        {
            if (m.find(":%") == std::string::npos)
            {
                out.push_back(m);
            }
        }
        return out;
    }

    // Values of the progress messages, in order.
    std::vector<int> Progress() const
    {
        std::vector<int> out;
        for (const std::string& m : messages)
        {
            const std::size_t at = m.find(":%");
            if (at != std::string::npos)
            {
                out.push_back(std::stoi(m.substr(at + 2)));
            }
        }
        return out;
    }
};
} // namespace test_support
