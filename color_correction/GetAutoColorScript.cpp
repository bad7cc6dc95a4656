// GetAutoColor(bitmap): buffers an RGB 24-bit bitmap strip by strip and
// returns the engine's gray-world proposal as the table {c0, c1, c2}.
#include "ScriptFunctions.h"

#include "CImageColor.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "RgbSource.h"
#include "StripWalk.h"

namespace kav
{
namespace
{
constexpr const char* kName = "GetAutoColor";

// Hands one strip to the engine between the const Lock and Unlock. False
// after "GetAutoColor:FAIL".
bool AddStrip(lua_State* L, CImageColor& engine, const BitmapBuffer& source, const Strip& strip)
{
    const unsigned char* rows = source.Lock(strip.row, strip.rows);
    const int added = engine.AddData(strip.rows, rows, strip.stage);
    source.Unlock(rows);
    if (added == 0)
    {
        CallBackFail(L, kName);
        return false;
    }
    return true;
}

// Everything after the argument check that owns C++ objects. Sends every
// status but the final OK; exceptions end here as "GetAutoColor:FAIL".
bool EstimateBitmap(lua_State* L, const BitmapBuffer& source, tagColorInfo* estimate)
{
    try
    {
        if (source.height == 0 || !EngineMatchesPitch(source, 3))
        {
            CallBackFail(L, kName);
            return false;
        }
        CImageColor engine;
        // The rows are read once, for their sums: no copy of them is kept.
        engine.KeepRows(false);
        engine.Create(source.format, source.width, source.height, RowAlignment(source));
        // A canceled iteration locks no strip.
        if (!WalkStrips(L, kName, source.height, OnCancel::kStopAtOnce,
                        [&](const Strip& strip) { return AddStrip(L, engine, source, strip); }))
        {
            return false;
        }
        if (engine.GetBestColor(estimate) == 0)
        {
            CallBackFalse(L, kName);
            return false;
        }
        return true;
    }
    catch (...)
    {
        CallBackFail(L, kName);
        return false;
    }
}
} // namespace

int GetAutoColor(lua_State* L)
{
    // Lua errors unwind past C++ destructors: CheckRgbSource runs before any
    // object with one exists.
    BitmapBuffer* source = CheckRgbSource(L, kName);
    if (source == nullptr)
    {
        return 0;
    }
    tagColorInfo estimate;
    if (!EstimateBitmap(L, *source, &estimate))
    {
        return 0;
    }
    lua_createtable(L, 0, 0);
    const std::int32_t values[3] = {estimate.channel0, estimate.channel1, estimate.channel2};
    for (int key = 1; key <= 3; ++key)
    {
        lua_pushnumber(L, key);
        lua_pushnumber(L, values[key - 1]);
        lua_rawset(L, -3);
    }
    CallBackOk(L, kName);
    return 1;
}
} // namespace kav
