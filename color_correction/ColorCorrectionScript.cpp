// ColorCorrection(bitmap, {c0, c1, c2}): adds three per-channel offsets to an
// RGB 24-bit bitmap, strip by strip, into a new bitmap of the same geometry.
#include "ScriptFunctions.h"

#include "CImageColor.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "RgbSource.h"
#include "StripWalk.h"

#include <cstdint>
#include <memory>

namespace kav
{
namespace
{
constexpr const char* kName = "ColorCorrection";

// Reads entry key (1, 2 or 3) of the offsets table, the argument at index
// table. A number or numeric string is truncated toward zero; values beyond
// the 32-bit range, infinities included, saturate by their sign. Anything
// else, NaN included, raises the argument error at the table's position.
std::int32_t ReadOffset(lua_State* L, int table, int key)
{
    lua_rawgeti(L, table, key);
    if (!lua_isnumber(L, -1))
    {
        luaL_argerror(
            L, table,
            lua_pushfstring(L, "offset %d: number expected, got %s", key, luaL_typename(L, -1)));
    }
    const lua_Number value = lua_tonumber(L, -1);
    lua_settop(L, -2);
    if (value != value)
    {
        luaL_argerror(L, table, "number has no integer representation");
    }
    if (value >= static_cast<lua_Number>(INT32_MAX))
    {
        return INT32_MAX;
    }
    if (value <= static_cast<lua_Number>(INT32_MIN))
    {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

// Applies the offsets to one strip of source into target, between the
// locks of both bitmaps. False after "ColorCorrection:FAIL".
bool ApplyStrip(lua_State* L, BitmapBuffer& source, BitmapBuffer& target, CImageColor& engine,
                const Strip& strip)
{
    unsigned char* in = source.Lock(strip.row, strip.rows);
    unsigned char* out = target.Lock(strip.row, strip.rows);
    const kav_ulong covered = engine.Apply(strip.rows, in, out);
    bool ok = covered != 0xFFFFFFFFu;
    if (ok && strip.stage == STAGE_LAST)
    {
        // The zero-row call after the last strip touches nothing.
        ok = engine.Apply(0, nullptr, out + covered) != 0xFFFFFFFFu;
    }
    if (!ok)
    {
        CallBackFail(L, kName);
    }
    static_cast<const BitmapBuffer&>(source).Unlock(static_cast<const unsigned char*>(in));
    target.Unlock(out);
    return ok;
}

// Walks the strips into target. False when canceled or failed; the status
// text is sent where that happens. A canceled iteration still applies its
// strip.
bool CorrectStrips(lua_State* L, BitmapBuffer& source, BitmapBuffer& target, CImageColor& engine)
{
    return WalkStrips(L, kName, source.height, OnCancel::kFinishStrip,
                      [&](const Strip& strip)
                      { return ApplyStrip(L, source, target, engine, strip); });
}

// Everything after the argument checks that owns C++ objects. Exceptions
// end here as "ColorCorrection:FAIL"; the new bitmap is handed out only on
// success.
BitmapBuffer* CorrectBitmap(lua_State* L, BitmapBuffer& source, const tagColorInfo& offsets)
{
    try
    {
        if (source.height == 0 || !EngineMatchesPitch(source, 3))
        {
            CallBackFail(L, kName);
            return nullptr;
        }
        std::unique_ptr<BitmapBuffer> target(new BitmapBuffer(source.width, source.height,
                                                              source.bytesPerRow, source.format,
                                                              source.aux, 0, nullptr, false));
        CImageColor engine;
        engine.Create(source.format, source.width, source.height, RowAlignment(source));
        engine.SetColorValue(offsets);
        if (!CorrectStrips(L, source, *target, engine))
        {
            return nullptr;
        }
        return target.release();
    }
    catch (...)
    {
        CallBackFail(L, kName);
        return nullptr;
    }
}

// pushBitmap in protected mode: the new LBitmap ends on the top of the
// stack, or the call fails with "ColorCorrection:FAIL" and nothing of it is
// left behind.
bool PushCorrected(lua_State* L, BitmapBuffer* corrected)
{
    if (pushBitmapProtected(L, corrected) == nullptr)
    {
        CallBackFail(L, kName);
        return false;
    }
    return true;
}
} // namespace

int ColorCorrection(lua_State* L)
{
    // Lua errors unwind past C++ destructors: no object with one exists
    // until every argument check is done. On an empty stack -1 is no valid
    // index and there is nothing to pop.
    const int top = lua_gettop(L);
    if (top == 0 || lua_type(L, -1) != LUA_TTABLE)
    {
        lua_settop(L, top == 0 ? 0 : -2);
        CallBackFail(L, kName);
        return 0;
    }
    // Entries 1, 2 and 3 by index, whatever else the table holds.
    tagColorInfo offsets;
    offsets.channel0 = ReadOffset(L, top, 1);
    offsets.channel1 = ReadOffset(L, top, 2);
    offsets.channel2 = ReadOffset(L, top, 3);
    lua_settop(L, -2); // the table

    BitmapBuffer* source = CheckRgbSource(L, kName);
    if (source == nullptr)
    {
        return 0;
    }
    BitmapBuffer* corrected = CorrectBitmap(L, *source, offsets);
    if (corrected == nullptr)
    {
        return 0;
    }
    if (!PushCorrected(L, corrected))
    {
        return 0;
    }
    CallBackOk(L, kName);
    return 1;
}
} // namespace kav
