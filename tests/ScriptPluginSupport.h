// A ScriptHost with the plug-in registered, and helpers for its results.
#pragma once

#include "LBitmap.h"
#include "register_in_engine.h"
#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support
{
// Builds on the state that ScriptHost has already set up by adding the plug-in's functions, after
// which scripts can call them. Statuses and Progress split the one list of recorded texts between
// them by looking for ":%", so each text lands in exactly one of the two.
class PluginHost : public ScriptHost
{
public:
    PluginHost()
    {
        // The capture must be closed again by GetCapturedStdout, since the test library allows
        // only one at a time.
        testing::internal::CaptureStdout();
        register_in_engine(L());
        testing::internal::GetCapturedStdout();
    }

    // The bitmap of the LBitmap global `name`.
    BitmapBuffer* Global(const char* name)
    {
        lua_getglobal(L(), name);
        auto* record = static_cast<LBitmap*>(luaL_testudata(L(), -1));
        // The pointer outlives this pop because the global still refers to the userdata.
        lua_pop(L(), 1);
        return record == nullptr ? nullptr : record->bitmap;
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

private:
    static void* luaL_testudata(lua_State* L, int index)
    {
        void* block = lua_touserdata(L, index);
        // lua_getmetatable pushes nothing when there is no metatable, so this early return leaves
        // the stack balanced.
        if (block == nullptr || !lua_getmetatable(L, index))
        {
            return nullptr;
        }
        luaL_getmetatable(L, kLBitmapMetatable);
        const bool same = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        return same ? block : nullptr;
    }
};
} // namespace test_support
