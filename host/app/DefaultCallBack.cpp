#include "DefaultCallBack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kBarWidth = 30;

// Whether a bar is drawn on the current line; a status text ends it.
bool g_barShown = false;

// The percentage of a progress text "<name>:%<n>", or -1 for any other text.
int ProgressValue(const char* text, std::size_t& nameLength)
{
    const char* mark = std::strstr(text, ":%");
    if (mark == nullptr || mark[2] == '\0')
    {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(mark + 2, &end, 10);
    if (*end != '\0' || value < 0 || value > 100)
    {
        return -1;
    }
    nameLength = static_cast<std::size_t>(mark - text);
    return static_cast<int>(value);
}

void DrawBar(const char* name, std::size_t nameLength, int percent)
{
    char bar[kBarWidth + 1];
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i)
    {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%.*s [%s] %3d%%", static_cast<int>(nameLength), name, bar, percent);
    std::fflush(stderr);
    g_barShown = true;
}

int CallBack(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    const bool terminal = lua_toboolean(L, lua_upvalueindex(1)) != 0;
    std::size_t nameLength = 0;
    const int percent = ProgressValue(text, nameLength);
    if (percent >= 0)
    {
        if (terminal)
        {
            DrawBar(text, nameLength, percent);
        }
        return 0;
    }
    if (g_barShown)
    {
        // Clear the bar's line so the status takes its place.
        std::fputs("\r\033[K", stderr);
        g_barShown = false;
    }
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    return 0;
}
} // namespace

void RegisterDefaultCallBack(lua_State* L, bool terminal)
{
    lua_pushboolean(L, terminal ? 1 : 0);
    lua_pushcclosure(L, &CallBack, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "CallBack");
}
