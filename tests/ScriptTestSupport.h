// Test support for code that runs in a Lua state: a host-like state with the
// "LBitmap" metatable and a recording CallBack, a log4cplus appender that
// keeps records, and a recorder of bitmap locks.
#pragma once

#include "BitmapBuffer.h"
#include "PlatformCalls.h"

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>
#include <lua.hpp>

#include <functional>
#include <string>
#include <vector>

namespace test_support
{
// A Lua state set up as a host would: standard libraries, the registry's
// "LBitmap" metatable whose __gc deletes the bitmap, and a global CallBack
// that records each text (and may act on it through onMessage).
class ScriptHost
{
public:
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    lua_State* L() const { return m_state; }

    // Pushes a new LBitmap userdata owning bitmap (may be null).
    void PushBitmap(BitmapBuffer* bitmap);
    // A format-3 bitmap of width x height, pitch rounded up to 4 bytes, every
    // pixel holding the bytes b0, b1, b2 in memory order.
    static BitmapBuffer* NewRgb(unsigned width, unsigned height, unsigned char b0 = 0,
                                unsigned char b1 = 0, unsigned char b2 = 0);

    // Runs a chunk; returns the error message, or "" on success.
    std::string Run(const std::string& chunk);

    std::vector<std::string> messages;
    std::function<void(const std::string&)> onMessage;

private:
    lua_State* m_state;
};

// Keeps every record of the engine's logger at or above the given level
// while it lives.
class LogCapture
{
public:
    explicit LogCapture(int level);
    ~LogCapture();

    struct Record
    {
        int level;
        std::string text;
        std::string file;
    };
    std::vector<Record> Records() const;

private:
    log4cplus::SharedAppenderPtr m_appender;
};

// Records the row ranges of every Lock on the given bitmap while it lives.
class LockRecorder
{
public:
    explicit LockRecorder(const BitmapBuffer* watched);
    ~LockRecorder();
    struct Range
    {
        unsigned first, count;
        bool operator==(const Range& other) const
        {
            return first == other.first && count == other.count;
        }
    };
    std::vector<Range> ranges;
};

// The host's cancel event of this process, manual-reset unless asked.
class CancelEvent
{
public:
    explicit CancelEvent(bool manualReset = true);
    ~CancelEvent();
    void Set();
    bool IsSet();

private:
    HANDLE m_event;
    bool m_manualReset;
};
} // namespace test_support
