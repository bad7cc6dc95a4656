#include "ScriptTestSupport.h"

#include "CommonLogger.h"
#include "LBitmap.h"
#include "OutputStuff.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <mutex>

namespace test_support
{
namespace
{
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

int DeleteBitmap(lua_State* L)
{
    if (lua_objlen(L, 1) < sizeof(LBitmap))
    {
        return 0; // not a record of ours
    }
    auto* record = static_cast<LBitmap*>(lua_touserdata(L, 1));
    delete record->bitmap;
    record->bitmap = nullptr;
    return 0;
}

int RecordCallBack(lua_State* L)
{
    auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
    const std::string text = luaL_checkstring(L, 1);
    host->messages.push_back(text);
    if (host->onMessage)
    {
        host->onMessage(text);
    }
    return 0;
}

class MemoryAppender : public log4cplus::Appender
{
public:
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

ScriptHost::ScriptHost() : m_state(luaL_newstate())
{
    luaL_openlibs(m_state);
    luaL_newmetatable(m_state, kLBitmapMetatable);
    lua_pushcfunction(m_state, &DeleteBitmap);
    lua_setfield(m_state, -2, "__gc");
    lua_pop(m_state, 1);
    lua_pushlightuserdata(m_state, this);
    lua_pushcclosure(m_state, &RecordCallBack, 1);
    lua_setglobal(m_state, "CallBack");
}

ScriptHost::~ScriptHost()
{
    lua_close(m_state);
}

void ScriptHost::PushBitmap(BitmapBuffer* bitmap)
{
    auto* record = static_cast<LBitmap*>(lua_newuserdata(m_state, sizeof(LBitmap)));
    record->bitmap = bitmap;
    record->self = record;
    luaL_getmetatable(m_state, kLBitmapMetatable);
    lua_setmetatable(m_state, -2);
}

BitmapBuffer* ScriptHost::NewRgb(unsigned width, unsigned height, unsigned char b0,
                                 unsigned char b1, unsigned char b2)
{
    const unsigned pitch = (width * 3 + 3) / 4 * 4;
    auto* bitmap = new BitmapBuffer(width, height, pitch, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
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

std::string ScriptHost::Run(const std::string& chunk)
{
    if (luaL_loadstring(m_state, chunk.c_str()) != 0 || lua_pcall(m_state, 0, 0, 0) != 0)
    {
        std::string error = lua_tostring(m_state, -1);
        lua_pop(m_state, 1);
        return error;
    }
    return "";
}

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

CancelEvent::CancelEvent(bool manualReset)
    : m_event(CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, CancelEventName().c_str())),
      m_manualReset(manualReset)
{
}

CancelEvent::~CancelEvent()
{
    CloseHandle(m_event);
}

void CancelEvent::Set()
{
    SetEvent(m_event);
}

bool CancelEvent::IsSet()
{
    const bool set = WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0;
    if (set && !m_manualReset)
    {
        SetEvent(m_event); // put back what the test consumed
    }
    return set;
}
} // namespace test_support
