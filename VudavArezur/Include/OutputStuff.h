// Host messaging and diagnostics for the engine's plug-ins: status and
// progress texts through the script's CallBack, the cancellation test, error
// reports and the logging convention. Everything is inline; the progress
// reporter's memory lives in static storage of each module.
#pragma once

#include "CommonLogger.h"
#include "PlatformCalls.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <lua.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

// Texts for the host are built in buffers of this size (at most 1999
// characters and the NUL); they are cut, never overrun.
constexpr std::size_t kMessageBufferSize = 2000;
using MessageBuffer = char[kMessageBufferSize];

constexpr int kLogLevelDebug = 10000;
constexpr int kLogLevelError = 40000;

// The logging convention: test the level on one logger copy, and only when
// it is enabled format the parts (standard stream formatting, no separators)
// and log them through another copy with the statement's file and line.
template <typename... Parts>
inline void LogRecord(int level, const char* file, int line, const Parts&... parts)
{
    if (!CommonLogger().isEnabledFor(level))
    {
        return;
    }
    std::ostringstream text;
    (text << ... << parts);
    CommonLogger().forcedLog(level, text.str(), file, line);
}

// "Error:" and the text on standard error and in the log at ERROR, then a
// pause of 500 ms. Never throws; the pause always follows.
inline void ReportError(const char* text)
{
    try
    {
        std::cerr << "Error:" << text << std::endl;
        LogRecord(kLogLevelError, __FILE__, __LINE__, "Error:", text);
        std::cerr.flush();
    }
    catch (...)
    {
        // A failing stream or logger changes nothing for the caller.
    }
    Sleep(500);
}

// strlcat with the size fixed at kMessageBufferSize: appends as much of text
// as fits and returns the length the whole result would have had, so a
// result of kMessageBufferSize or more means the text was cut.
inline unsigned AppendBounded(MessageBuffer& buffer, const char* text)
{
    const std::size_t textLength = std::strlen(text);
    const void* end = std::memchr(buffer, '\0', kMessageBufferSize);
    if (end == nullptr)
    {
        return static_cast<unsigned>(kMessageBufferSize + textLength);
    }
    const std::size_t length = static_cast<const char*>(end) - buffer;
    const std::size_t room = kMessageBufferSize - 1 - length;
    const std::size_t copied = textLength < room ? textLength : room;
    std::memcpy(buffer + length, text, copied);
    buffer[length + copied] = '\0';
    return static_cast<unsigned>(length + textLength);
}

// Appends value in decimal as a narrow string stream with the global locale
// writes it, by AppendBounded. Under the classic locale std::to_chars gives
// the same digits without the cost of setting up a stream.
inline unsigned AppendDecimal(MessageBuffer& buffer, long value)
{
    if (std::locale() == std::locale::classic())
    {
        char digits[24];
        *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
        return AppendBounded(buffer, digits);
    }
    std::ostringstream stream;
    stream << value;
    return AppendBounded(buffer, stream.str().c_str());
}

// Runs CallBack(message) inside lua_cpcall, so that no Lua error (a missing
// or failing CallBack, an exhausted heap) leaves the protected call.
inline int CallCallBackProtected(lua_State* L)
{
    const char* message = static_cast<const char*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_GLOBALSINDEX, "CallBack");
    lua_pushstring(L, message);
    lua_call(L, 1, 0);
    return 0;
}

// Sends message to the script's global CallBack as its one string argument.
// The statement CallBack('<message>') must fit a message buffer, so a
// message over 1987 characters is reported ("String too long", once or
// twice) and not sent. Errors are ignored; the stack height is restored.
inline void RunCallBack(lua_State* L, const char* message)
{
    const int top = lua_gettop(L);
    MessageBuffer statement = "CallBack('";
    bool fits = true;
    if (AppendBounded(statement, message) >= kMessageBufferSize)
    {
        ReportError("String too long");
        fits = false;
    }
    if (AppendBounded(statement, "')") >= kMessageBufferSize)
    {
        ReportError("String too long");
        fits = false;
    }
    if (fits)
    {
        lua_cpcall(L, &CallCallBackProtected, const_cast<char*>(message));
    }
    lua_settop(L, top);
}

// The name (cut to 1999 characters) followed by the suffixes, as far as they
// fit, handed to RunCallBack.
inline void SendStatus(lua_State* L, const char* name, std::initializer_list<const char*> suffixes)
{
    MessageBuffer message = "";
    AppendBounded(message, name);
    for (const char* suffix : suffixes)
    {
        AppendBounded(message, suffix);
    }
    RunCallBack(L, message);
}

inline void CallBackOk(lua_State* L, const char* name)
{
    SendStatus(L, name, {":OK"});
}

inline void CallBackFail(lua_State* L, const char* name)
{
    SendStatus(L, name, {":FAIL"});
}

inline void CallBackNotRgb(lua_State* L, const char* name)
{
    SendStatus(L, name, {":FAIL", " - ", "Only RGB images supported."});
}

inline void CallBackFalse(lua_State* L, const char* name)
{
    SendStatus(L, name, {":FALSE"});
}

// "Local\ZOVAZEDI_CANCELED_EVENT_<pid>", the host's cancel event, in a
// message buffer (no allocation on the cancellation test's path).
inline void FormatCancelEventName(MessageBuffer& name)
{
    name[0] = '\0';
    AppendBounded(name, "Local\\ZOVAZEDI_CANCELED_EVENT_");
    AppendDecimal(name, _getpid());
}

inline std::string CancelEventName()
{
    MessageBuffer name;
    FormatCancelEventName(name);
    return name;
}

// True when the host has signalled its cancel event since the last test;
// the signal is consumed. False when there is no such event.
inline bool Canceled()
{
    MessageBuffer name;
    FormatCancelEventName(name);
    const DWORD allAccess = 0x1F0003;
    HANDLE event = OpenEventA(allAccess, FALSE, name);
    if (event == nullptr)
    {
        return false;
    }
    struct Closer
    {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{event};
    if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
    {
        return false;
    }
    LogRecord(kLogLevelDebug, __FILE__, __LINE__, "Canceled() :", name);
    ResetEvent(event);
    return true;
}

// The progress reporter's memory, shared by every caller in the module.
struct ProgressState
{
    using Clock = boost::posix_time::ptime (*)();

    std::int32_t lastValue = -1;
    boost::posix_time::ptime lastTime;
    bool once = false;
    // The UTC wall clock in microseconds; tests may move it.
    Clock clock = &boost::posix_time::microsec_clock::universal_time;
};

inline ProgressState& GetProgressState()
{
    static ProgressState state;
    return state;
}

// Tests for cancellation (false when canceled, nothing sent), then sends
// "<name>:%<value>" when the value differs from the last one sent or when
// that was sent 10 or more whole seconds ago.
inline bool ReportProgress(lua_State* L, const char* name, std::int32_t value)
{
    if (Canceled())
    {
        return false;
    }
    ProgressState& state = GetProgressState();
    if (!state.once)
    {
        state.once = true;
        try
        {
            state.lastTime = state.clock();
        }
        catch (...)
        {
            state.once = false;
            throw;
        }
    }
    if (value == state.lastValue)
    {
        const std::int64_t seconds =
            (state.clock() - state.lastTime).total_microseconds() / 1000000;
        if (seconds <= 9)
        {
            return true;
        }
    }
    // Cut to the buffer, a message too long for CallBack is still one.
    MessageBuffer message = "";
    AppendBounded(message, name);
    AppendBounded(message, ":%");
    AppendDecimal(message, value);
    RunCallBack(L, message);
    state.lastValue = value;
    state.lastTime = state.clock();
    return true;
}
