// Test support for code that runs in a Lua state: the script host
// (ScriptHost.h), a log4cplus appender that keeps records, and a recorder of
// bitmap locks.
#pragma once

#include "BitmapBuffer.h"
#include "ScriptHost.h"

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <string>
#include <vector>

namespace test_support
{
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
} // namespace test_support
