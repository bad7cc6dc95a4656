// SelectPixels, ApplyOffsets and ReportNote: the host's helpers for scripts
// that decide when and how to use the plug-in's gray world. Arguments are
// checked before any C++ object exists; a failure raises its Lua error only
// after the call's objects are gone.
#include "ColorScript.h"

#include "BitmapScript.h"
#include "ColorKernels.h"
#include "LBitmap.h"
#include "ScriptOptions.h"

#if defined(VUDAV_HOST_IMAGE_IO)
#include "ReportRecorder.h"
#endif

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace
{
// The most pixels a probe holds: with 255 x 65536 < 2^24, GetAutoColor's
// single-precision sums of a probe are exact.
constexpr int kDefaultProbeLimit = 65536;
constexpr int kDefaultProtect = 32;

// The colour kernels step through rows by 3 bytes a pixel, so other formats are refused here,
// before a row is locked.
BitmapBuffer& CheckRgbBitmap(lua_State* L, int index, const char* function)
{
    BitmapBuffer& bitmap = CheckBitmapArgument(L, index);
    if (bitmap.format != IMAGE_FORMAT_RGB24)
    {
        luaL_error(L, "%s: the bitmap must be of format 3 (RGB), not %d", function,
                   static_cast<int>(bitmap.format));
    }
    return bitmap;
}

// The offsets table {red, green, blue} at index, each a number in -100..100.
void CheckOffsets(lua_State* L, int index, const char* function, double offsets[3])
{
    if (!lua_istable(L, index))
    {
        luaL_error(L, "%s: offsets must be a table {red, green, blue}", function);
    }
    for (int k = 0; k < 3; ++k)
    {
        lua_rawgeti(L, index, k + 1);
        const lua_Number value = lua_tonumber(L, -1);
        // The type test refuses numeric strings, which lua_tonumber would convert, and missing
        // entries, which are nil. The negated range test also catches NaN.
        if (lua_type(L, -1) != LUA_TNUMBER || !(value >= -100 && value <= 100))
        {
            luaL_error(L, "%s: offset %d must be a number from -100 to 100", function, k + 1);
        }
        offsets[k] = value;
        lua_pop(L, 1);
    }
}

// Pushes bitmap as a new LBitmap, or raises the memory error of function.
int PushNewBitmap(lua_State* L, BitmapBuffer* bitmap, const char* function)
{
    if (pushBitmapProtected(L, bitmap) == nullptr)
    {
        lua_pushfstring(L, "%s: not enough memory", function);
        return RaiseWithPosition(L);
    }
    return 1;
}

// SelectPixels(bmp [, {low, high, chroma, offsets, limit}]) -> probe or nil,
// passed, examined.
int SelectPixelsScript(lua_State* L)
{
    const BitmapBuffer& bitmap = CheckRgbBitmap(L, 1, "SelectPixels");
    PixelRule rule;
    int limit = kDefaultProbeLimit;
    if (!lua_isnoneornil(L, 2))
    {
        luaL_checktype(L, 2, LUA_TTABLE);
        CheckOptionNames(L, 2, "SelectPixels", {"low", "high", "chroma", "offsets", "limit"});
        rule.low = OptionalInteger(L, 2, "low", 0, 255, rule.low);
        rule.high = OptionalInteger(L, 2, "high", 0, 255, rule.high);
        // The default -1 lies outside the range a script may give, so leaving chroma out is what
        // turns the spread test off.
        rule.chroma = OptionalInteger(L, 2, "chroma", 0, 255, -1);
        limit = OptionalInteger(L, 2, "limit", 1, kDefaultProbeLimit, limit);
        lua_getfield(L, 2, "offsets");
        if (!lua_isnil(L, -1))
        {
            double offsets[3];
            CheckOffsets(L, lua_gettop(L), "SelectPixels", offsets);
            for (int k = 0; k < 3; ++k)
            {
                // The selection rule works in whole levels, so fractions are rounded, halves away
                // from zero: 2.5 becomes 3 and -2.5 becomes -3.
                rule.offsets[k] = static_cast<int>(std::lround(offsets[k]));
            }
        }
        lua_pop(L, 1);
    }

    BitmapBuffer* probe = nullptr;
    std::uint64_t passed = 0;
    std::uint64_t examined = 0;
    // The text also serves as the failure flag, because a null probe alone can simply mean that no
    // pixel passed.
    ErrorText reason;
    try
    {
        const unsigned char* rows = bitmap.Lock(0, bitmap.height);
        PixelSelection selection;
        // SelectPixels fills vectors and can throw std::bad_alloc. The inner handler unlocks the
        // rows and passes the exception on to the outer one, which takes its text.
        try
        {
            selection = SelectPixels(rows, bitmap.bytesPerRow, bitmap.width, bitmap.height, rule,
                                     SelectionGrid(bitmap.width, bitmap.height, limit),
                                     static_cast<std::size_t>(limit));
        }
        catch (...)
        {
            bitmap.Unlock(rows);
            throw;
        }
        bitmap.Unlock(rows);
        passed = selection.passed;
        examined = selection.examined;
        const auto width = static_cast<std::uint32_t>(selection.pixels.size() / 3);
        if (width > 0)
        {
            // The probe is a single row with its stride rounded up to a multiple of 4: 5 pixels
            // take 15 bytes and get a row of (15 + 3) & ~3 = 16.
            const std::uint32_t bytesPerRow = (3 * width + 3) & ~std::uint32_t{3};
            auto made = std::make_unique<BitmapBuffer>(width, 1, bytesPerRow, IMAGE_FORMAT_RGB24, 0,
                                                       0, nullptr, false);
            unsigned char* row = made->Lock(0, 1);
            std::memcpy(row, selection.pixels.data(), selection.pixels.size());
            made->Unlock(row);
            // Ownership leaves the unique_ptr only once the row is filled, so an exception before
            // this point frees the bitmap.
            probe = made.release();
        }
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
    }
    // Raised only here, after the try block has destroyed the vectors and the unique_ptr; the jump
    // of a Lua error from inside it could skip their destructors.
    if (reason.text[0] != '\0')
    {
        lua_pushfstring(L, "SelectPixels: %s", reason.text);
        return RaiseWithPosition(L);
    }
    if (probe == nullptr)
    {
        lua_pushnil(L);
    }
    else
    {
        // On failure this raises an error and does not come back, so the two counts are pushed on
        // top of either nil or the probe, and the script receives three results in both cases.
        PushNewBitmap(L, probe, "SelectPixels");
    }
    lua_pushnumber(L, static_cast<lua_Number>(passed));
    lua_pushnumber(L, static_cast<lua_Number>(examined));
    return 3;
}

// ApplyOffsets(bmp, {red, green, blue} [, {protect = N}]) -> a new bitmap.
int ApplyOffsetsScript(lua_State* L)
{
    // The source is only read; the result goes into a bitmap of its own, so a script can compare
    // the two or drop the corrected one.
    const BitmapBuffer& bitmap = CheckRgbBitmap(L, 1, "ApplyOffsets");
    double offsets[3];
    CheckOffsets(L, 2, "ApplyOffsets", offsets);
    int protect = kDefaultProtect;
    if (!lua_isnoneornil(L, 3))
    {
        luaL_checktype(L, 3, LUA_TTABLE);
        CheckOptionNames(L, 3, "ApplyOffsets", {"protect"});
        protect = OptionalInteger(L, 3, "protect", 0, 127, protect);
    }

    BitmapBuffer* corrected = nullptr;
    ErrorText reason;
    try
    {
        unsigned char curves[3][256];
        for (int k = 0; k < 3; ++k)
        {
            // The curves take the offsets with their fractions; only the numbers recorded for the
            // report are rounded, further down. An offset of 2.5 shifts by 2.5 before each level
            // is rounded.
            OffsetCurve(offsets[k], protect, curves[k]);
        }
        // The copy takes the source's size, stride and aux. ApplyCurves writes the pixels alone
        // and does not carry the padding bytes over.
        auto made =
            std::make_unique<BitmapBuffer>(bitmap.width, bitmap.height, bitmap.bytesPerRow,
                                           IMAGE_FORMAT_RGB24, bitmap.aux, 0, nullptr, false);
        const unsigned char* in = bitmap.Lock(0, bitmap.height);
        unsigned char* out = made->Lock(0, made->height);
        ApplyCurves(in, bitmap.bytesPerRow, out, made->bytesPerRow, bitmap.width, bitmap.height,
                    curves);
        made->Unlock(out);
        bitmap.Unlock(in);
        // Set before the offsets are recorded, and the test after the handler looks at this
        // pointer. A std::exception from the recording therefore does not cost the script its
        // finished bitmap.
        corrected = made.release();
        int applied[3];
        for (int k = 0; k < 3; ++k)
        {
            applied[k] = static_cast<int>(std::lround(offsets[k]));
        }
#if defined(VUDAV_HOST_IMAGE_IO)
        RecordAppliedOffsets(applied);
#endif
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
    }
    if (corrected == nullptr)
    {
        lua_pushfstring(L, "ApplyOffsets: %s", reason.text);
        return RaiseWithPosition(L);
    }
    return PushNewBitmap(L, corrected, "ApplyOffsets");
}

// ReportNote(text): the line the report shows in the photo's row.
int ReportNoteScript(lua_State* L)
{
    std::size_t length = 0;
    // The argument is checked in builds without image reports too, so a script with a wrong
    // argument fails the same way in both. The length is passed along, which keeps zero bytes
    // within the text.
    const char* text = luaL_checklstring(L, 1, &length);
#if defined(VUDAV_HOST_IMAGE_IO)
    RecordNote(std::string(text, length));
#else
    (void)text;
#endif
    return 0;
}

const luaL_Reg kColorFunctions[] = {
    {"SelectPixels", &SelectPixelsScript},
    {"ApplyOffsets", &ApplyOffsetsScript},
    {"ReportNote", &ReportNoteScript},
    {nullptr, nullptr},
};
} // namespace

// Each entry becomes a global function. The loop stops at the null name, so additions to the table
// belong before that last entry.
void RegisterColorFunctions(lua_State* L)
{
    for (const luaL_Reg* entry = kColorFunctions; entry->name != nullptr; ++entry)
    {
        lua_pushcfunction(L, entry->func);
        lua_setfield(L, LUA_GLOBALSINDEX, entry->name);
    }
}
