// The host's cancel event on Windows' own named events: the host creates
// "Local\ZOVAZEDI_CANCELED_EVENT_<pid>", sets it (itself or from another
// process), and the running script function ends with ":FALSE" and leaves
// the event reset.
#include "BitmapBuffer.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "RegisterInEngine.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_messages;

int RecordCallBack(lua_State* L)
{
    g_messages.emplace_back(luaL_checkstring(L, 1));
    return 0;
}

int CollectBitmap(lua_State* L)
{
    auto* record = static_cast<LBitmap*>(lua_touserdata(L, 1));
    delete record->bitmap;
    record->bitmap = nullptr;
    return 0;
}

std::string OwnEventName()
{
    return "Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(GetCurrentProcessId());
}

HANDLE g_event = nullptr;

// SetCancelEvent(): the host sets its event while a script function runs.
int SetCancelEvent(lua_State* L)
{
    lua_pushboolean(L, SetEvent(g_event));
    return 1;
}

// Runs cancel_signaller.exe (beside this program) for this process and
// waits for it; returns its exit code, or -1 when it could not run.
int RunSignaller()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
    {
        return -1;
    }
    std::string command(path, length);
    command.erase(command.find_last_of("\\/") + 1);
    command = "\"" + command + "cancel_signaller.exe\" " + std::to_string(GetCurrentProcessId());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        return -1;
    }
    DWORD exitCode = 0;
    const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended ? static_cast<int>(exitCode) : -1;
}

// SignalFromOtherProcess(): the signaller's exit code.
int SignalFromOtherProcess(lua_State* L)
{
    lua_pushinteger(L, RunSignaller());
    return 1;
}

// A script state as the host sets it up: the LBitmap metatable, a CallBack
// that records every text, the plug-in registered, and "source", an RGB
// bitmap of 40 x 500 pixels, walked in 50 strips of 10 rows.
class CancelEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_messages.clear();
        L = luaL_newstate();
        ASSERT_NE(nullptr, L);
        luaL_openlibs(L);
        luaL_newmetatable(L, kLBitmapMetatable);
        lua_pushcfunction(L, &CollectBitmap);
        lua_setfield(L, -2, "__gc");
        lua_pop(L, 1);
        lua_register(L, "CallBack", &RecordCallBack);
        lua_register(L, "Record", &RecordCallBack);
        lua_register(L, "SetCancelEvent", &SetCancelEvent);
        lua_register(L, "SignalFromOtherProcess", &SignalFromOtherProcess);
        ASSERT_EQ(0, register_in_engine(L));
        auto* source = new BitmapBuffer(40, 500, 120, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
        ASSERT_NE(nullptr, pushBitmap(L, source));
        lua_setglobal(L, "source");
        ASSERT_EQ(0, lua_gettop(L));
    }

    void TearDown() override
    {
        if (L != nullptr)
        {
            lua_close(L);
        }
        if (event != nullptr)
        {
            CloseHandle(event);
        }
        g_event = nullptr;
    }

    void CreateOwnEvent(BOOL manualReset)
    {
        event = CreateEventA(nullptr, manualReset, FALSE, OwnEventName().c_str());
        ASSERT_NE(nullptr, event);
        g_event = event;
        ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    }

    // Runs the chunk; a Lua error fails the test.
    void Run(const char* chunk)
    {
        ASSERT_EQ(0, luaL_dostring(L, chunk)) << lua_tostring(L, -1);
        ASSERT_EQ(0, lua_gettop(L));
    }

    bool GlobalIsNil(const char* name)
    {
        lua_getglobal(L, name);
        const bool isNil = lua_isnil(L, -1);
        lua_pop(L, 1);
        return isNil;
    }

    bool EventSignalled() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    lua_State* L = nullptr;
    HANDLE event = nullptr;
};

const std::vector<std::string> kCorrectionCanceled = {"ColorCorrection:FALSE"};
const std::vector<std::string> kEstimateCanceled = {"GetAutoColor:FALSE"};

// The event set before the call, for both kinds of event and both functions.
struct CanceledCall
{
    BOOL manualReset;
    const char* chunk;
    const std::vector<std::string>* messages;
};

void PrintTo(const CanceledCall& c, std::ostream* os)
{
    *os << (c.manualReset ? "manual reset, " : "auto reset, ") << c.chunk;
}

class CancelBeforeCallTest : public CancelEventTest,
                             public ::testing::WithParamInterface<CanceledCall>
{
};

TEST_P(CancelBeforeCallTest, EndsFalseAndLeavesTheEventReset)
{
    const CanceledCall& c = GetParam();
    CreateOwnEvent(c.manualReset);
    ASSERT_TRUE(SetEvent(event));
    Run(c.chunk);
    EXPECT_EQ(*c.messages, g_messages);
    EXPECT_TRUE(GlobalIsNil("result"));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0))
        << "the plug-in resets the event";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CancelBeforeCallTest,
    ::testing::Values(
        CanceledCall{TRUE, "result = ColorCorrection(source, {10, 0, -10})", &kCorrectionCanceled},
        CanceledCall{FALSE, "result = ColorCorrection(source, {10, 0, -10})", &kCorrectionCanceled},
        CanceledCall{TRUE, "result = GetAutoColor(source)", &kEstimateCanceled},
        CanceledCall{FALSE, "result = GetAutoColor(source)", &kEstimateCanceled}));

TEST_F(CancelEventTest, UnsetEventLetsTheCallFinish)
{
    CreateOwnEvent(TRUE);
    Run("result = ColorCorrection(source, {10, 0, -10})");
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ("ColorCorrection:%0", g_messages.front());
    EXPECT_EQ("ColorCorrection:OK", g_messages.back());
    EXPECT_FALSE(GlobalIsNil("result"));
    EXPECT_FALSE(EventSignalled());
}

TEST_F(CancelEventTest, OneSignalCancelsOneCall)
{
    CreateOwnEvent(TRUE);
    ASSERT_TRUE(SetEvent(event));
    Run("first = ColorCorrection(source, {10, 0, -10})");
    EXPECT_EQ(kCorrectionCanceled, g_messages);
    g_messages.clear();
    Run("second = ColorCorrection(source, {10, 0, -10})");
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ("ColorCorrection:OK", g_messages.back());
    EXPECT_TRUE(GlobalIsNil("first"));
    EXPECT_FALSE(GlobalIsNil("second"));
}

TEST_F(CancelEventTest, EventOfAnotherProcessIsNotSeen)
{
    const std::string other =
        "Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(GetCurrentProcessId() + 4);
    event = CreateEventA(nullptr, TRUE, TRUE, other.c_str());
    ASSERT_NE(nullptr, event);
    Run("result = GetAutoColor(source)");
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ("GetAutoColor:OK", g_messages.back());
    EXPECT_FALSE(GlobalIsNil("result"));
    EXPECT_TRUE(EventSignalled()) << "another process's event stays set";
}

// The host sets its event while the call runs: the pass after the progress
// text "%10" is canceled.
constexpr const char* kCancelAtTenPercent = R"(
    function CallBack(text)
        Record(text)
        if text == "ColorCorrection:%10" then
            assert(SetCancelEvent())
        end
    end
    result = ColorCorrection(source, {10, 0, -10}))";

const std::vector<std::string> kCanceledAtTwelvePercent = {
    "ColorCorrection:%0", "ColorCorrection:%2",  "ColorCorrection:%4",   "ColorCorrection:%6",
    "ColorCorrection:%8", "ColorCorrection:%10", "ColorCorrection:FALSE"};

TEST_F(CancelEventTest, ManualResetEventSetDuringTheCall)
{
    CreateOwnEvent(TRUE);
    Run(kCancelAtTenPercent);
    EXPECT_EQ(kCanceledAtTwelvePercent, g_messages);
    EXPECT_TRUE(GlobalIsNil("result"));
    EXPECT_FALSE(EventSignalled());
}

TEST_F(CancelEventTest, AutoResetEventSetDuringTheCall)
{
    CreateOwnEvent(FALSE);
    Run(kCancelAtTenPercent);
    EXPECT_EQ(kCanceledAtTwelvePercent, g_messages);
    EXPECT_TRUE(GlobalIsNil("result"));
    EXPECT_FALSE(EventSignalled());
}

// A second process opens the host's event by name, with only the right to
// set it, and sets it while GetAutoColor runs.
TEST_F(CancelEventTest, SecondProcessSetsTheHostsEventDuringTheCall)
{
    CreateOwnEvent(TRUE);
    Run(R"(
        signaller = nil
        function CallBack(text)
            Record(text)
            if text == "GetAutoColor:%50" then
                signaller = SignalFromOtherProcess()
            end
        end
        result = GetAutoColor(source))");
    lua_getglobal(L, "signaller");
    EXPECT_EQ(0, lua_tointeger(L, -1)) << "cancel_signaller's exit code";
    lua_pop(L, 1);
    ASSERT_GE(g_messages.size(), 2u);
    EXPECT_EQ("GetAutoColor:%50", g_messages[g_messages.size() - 2]);
    EXPECT_EQ("GetAutoColor:FALSE", g_messages.back());
    EXPECT_TRUE(GlobalIsNil("result"));
    EXPECT_FALSE(EventSignalled());
}

// The same before the call: the first progress report already stops it.
TEST_F(CancelEventTest, SecondProcessSetsTheHostsEventBeforeTheCall)
{
    CreateOwnEvent(FALSE);
    ASSERT_EQ(0, RunSignaller());
    Run("result = ColorCorrection(source, {10, 0, -10})");
    EXPECT_EQ(kCorrectionCanceled, g_messages);
    EXPECT_TRUE(GlobalIsNil("result"));
    EXPECT_FALSE(EventSignalled());
}

// Canceled() itself, on the real calls.
TEST_F(CancelEventTest, CanceledConsumesOneSignal)
{
    EXPECT_FALSE(Canceled()) << "no event, no cancellation";
    CreateOwnEvent(FALSE);
    EXPECT_FALSE(Canceled());
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event));
    EXPECT_TRUE(Canceled()) << "two signals merge into one";
    EXPECT_FALSE(Canceled());
    EXPECT_EQ(CancelEventName(), OwnEventName());
    EXPECT_EQ(static_cast<DWORD>(_getpid()), GetCurrentProcessId());
}
} // namespace
