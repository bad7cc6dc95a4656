/*
 * Gives tests a silent log4cplus setup, a capture of the engine's log records and a record of
 * bitmap locks. Capturing works by hanging an appender on the logger from CommonLogger() and
 * cutting it off from its parents; lock recording goes through the one observer of BitmapBuffer.
 * Both last as long as their object. The lock recorder shares file-wide pointers, so two of them
 * must not overlap.
 */
#include "ScriptTestSupport.h"

#include "CommonLogger.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <mutex>

namespace test_support
{
namespace
{
// Must stay above g_quietRoot: statics of one file are built in order, and log4cplus has to be
// initialized before an appender is added.
log4cplus::Initializer g_logInitializer;

// The root logger gets an appender that drops everything, so log4cplus does
// not complain about a missing configuration on standard error.
struct QuietRoot
{
    QuietRoot()
    {
        log4cplus::Logger::getRoot().addAppender(
            log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    }
} g_quietRoot;

class MemoryAppender : public log4cplus::Appender
{
public:
    // log4cplus wants destructorImpl() called from the derived destructor, while the override of
    // close() still exists.
    ~MemoryAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<LogCapture::Record> records;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        records.push_back({event.getLogLevel(), event.getMessage(), event.getFile()});
    }
};

LockRecorder* g_lockRecorder = nullptr;
const BitmapBuffer* g_watched = nullptr;
} // namespace

LogCapture::LogCapture(int level) : m_appender(new MemoryAppender)
{
    log4cplus::Logger logger = CommonLogger();
    logger.setLogLevel(level);
    logger.setAdditivity(false);
    logger.addAppender(m_appender);
}

LogCapture::~LogCapture()
{
    log4cplus::Logger logger = CommonLogger();
    logger.removeAppender(m_appender);
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
}

std::vector<LogCapture::Record> LogCapture::Records() const
{
    return static_cast<MemoryAppender*>(m_appender.get())->records;
}

LockRecorder::LockRecorder(const BitmapBuffer* watched)
{
    g_lockRecorder = this;
    g_watched = watched;
    BitmapBuffer::SetLockObserver(
        [](const BitmapBuffer* buffer, unsigned first, unsigned count)
        {
            if (buffer == g_watched)
            {
                g_lockRecorder->ranges.push_back({first, count});
            }
        });
}

LockRecorder::~LockRecorder()
{
    BitmapBuffer::SetLockObserver(nullptr);
    g_lockRecorder = nullptr;
    g_watched = nullptr;
}

} // namespace test_support
