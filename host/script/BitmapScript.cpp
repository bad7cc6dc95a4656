// LBitmap methods work on the bytes of a pixel in memory order: for format 3
// that is B, G, R. Positions are 0-based; anything outside the bitmap is an
// argument error. The finaliser deletes the wrapped BitmapBuffer, which
// runs its destructor and returns its block to GlobalFree.
#include "BitmapScript.h"

#include "LBitmap.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace
{
// Bytes a pixel takes, 0 for the 1-bit format (one bit) and format 7.
std::uint32_t PixelBytes(ImageFormat format)
{
    return ImageFormatBitsPerPixel(format) / 8;
}

// Bytes of a row's pixels, without the padding.
std::uint64_t RowPixelBytes(std::uint64_t width, ImageFormat format)
{
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2, and 3 pixels
    // of 24 bits give (72 + 7) / 8 = 9. The 64-bit width keeps the product from wrapping.
    return (width * ImageFormatBitsPerPixel(format) + 7) / 8;
}

// Values SetPixel and Fill take for one pixel of the format.
int ValuesPerPixel(ImageFormat format)
{
    // The 1-bit format needs its own case because PixelBytes gives 0 for it; for other formats a 0
    // here tells callers that pixels cannot be addressed by byte.
    return format == IMAGE_FORMAT_MONO1 ? 1 : static_cast<int>(PixelBytes(format));
}

// luaL_checkudata compares only the metatable, so the block's size is tested as well before a
// field of the record is read. Neither failure returns: both jump out with an argument error.
LBitmap* ToRecord(lua_State* L, int index)
{
    auto* record = static_cast<LBitmap*>(luaL_checkudata(L, index, kLBitmapMetatable));
    if (lua_objlen(L, index) < sizeof(LBitmap))
    {
        luaL_argerror(L, index, "not an LBitmap record");
    }
    return record;
}

// The range test is written as a negated "inside" so that NaN fails it too, and it runs first so
// that the cast only sees values that fit. The cast then exposes fractions: 2.5 becomes 2, which
// differs, and is refused. A limit of 0 refuses every value.
std::uint32_t CheckIndex(lua_State* L, int arg, const char* what, std::uint32_t limit)
{
    const lua_Number value = luaL_checknumber(L, arg);
    if (!(value >= 0 && value < limit) ||
        value != static_cast<lua_Number>(static_cast<std::uint32_t>(value)))
    {
        const char* message = lua_pushfstring(L, "%s %s outside 0..%d", what, lua_tostring(L, arg),
                                              static_cast<int>(limit) - 1);
        luaL_argerror(L, arg, message);
    }
    return static_cast<std::uint32_t>(value);
}

// Same pattern as CheckIndex: NaN and out-of-range numbers are refused before the cast, and
// fractions by comparing with the cast value.
unsigned char CheckByte(lua_State* L, int arg)
{
    const lua_Number value = luaL_checknumber(L, arg);
    if (!(value >= 0 && value <= 255) || value != static_cast<lua_Number>(static_cast<int>(value)))
    {
        luaL_argerror(L, arg,
                      lua_pushfstring(L, "byte value %s outside 0..255", lua_tostring(L, arg)));
    }
    return static_cast<unsigned char>(value);
}

// Reads the pixel values of arguments first.. into bytes; the count must fit
// the format.
void CheckPixelValues(lua_State* L, const BitmapBuffer& bitmap, int first, const char* name,
                      unsigned char (&bytes)[4])
{
    const int wanted = ValuesPerPixel(bitmap.format);
    // Counts from first to the top of the stack, so surplus arguments are an error as well, even
    // nil ones. For bmp:Fill(0, 0, 255) the top is 4 and first is 2, which gives 3 values, right
    // for format 3.
    const int given = lua_gettop(L) - first + 1;
    if (wanted == 0)
    {
        luaL_error(L, "%s: format %d has no pixel bytes", name, static_cast<int>(bitmap.format));
    }
    if (given != wanted)
    {
        luaL_error(L, "%s: a pixel of format %d takes %d value%s, got %d", name,
                   static_cast<int>(bitmap.format), wanted, wanted == 1 ? "" : "s", given);
    }
    for (int i = 0; i < wanted; ++i)
    {
        bytes[i] = CheckByte(L, first + i);
    }
    // CheckByte lets 0 to 255 through, but one bit holds only 0 or 1; a larger value is refused
    // rather than quietly taken as 1.
    if (bitmap.format == IMAGE_FORMAT_MONO1 && bytes[0] > 1)
    {
        luaL_argerror(L, first, "a pixel of format 6 is 0 or 1");
    }
}

void WritePixel(unsigned char* row, std::uint32_t x, ImageFormat format,
                const unsigned char (&bytes)[4])
{
    if (format == IMAGE_FORMAT_MONO1)
    {
        // The leftmost pixel is the highest bit of its byte. For x = 10 the byte is row[1] and the
        // mask 0x80 >> 2 = 0x20; the other seven pixels of the byte keep their values.
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x % 8));
        row[x / 8] = bytes[0] ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
        return;
    }
    const std::uint32_t size = PixelBytes(format);
    // x is widened before the multiplication so that the byte offset is not computed in 32 bits.
    std::memcpy(row + static_cast<std::size_t>(x) * size, bytes, size);
}

int Width(lua_State* L)
{
    lua_pushnumber(L, CheckBitmapArgument(L, 1).width);
    return 1;
}

int Height(lua_State* L)
{
    lua_pushnumber(L, CheckBitmapArgument(L, 1).height);
    return 1;
}

int Format(lua_State* L)
{
    lua_pushnumber(L, CheckBitmapArgument(L, 1).format);
    return 1;
}

int BytesPerRow(lua_State* L)
{
    lua_pushnumber(L, CheckBitmapArgument(L, 1).bytesPerRow);
    return 1;
}

int GetPixel(lua_State* L)
{
    const BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    const std::uint32_t x = CheckIndex(L, 2, "x", bitmap.width);
    const std::uint32_t y = CheckIndex(L, 3, "y", bitmap.height);
    const int count = ValuesPerPixel(bitmap.format);
    // Refused before the row is locked, since luaL_error jumps out and an Unlock further down
    // would not run.
    if (count == 0)
    {
        return luaL_error(L, "GetPixel: format %d has no pixel bytes",
                          static_cast<int>(bitmap.format));
    }
    const unsigned char* row = bitmap.Lock(y, 1);
    unsigned char bytes[4] = {};
    if (bitmap.format == IMAGE_FORMAT_MONO1)
    {
        // Mirrors the mask in WritePixel: x = 10 shifts row[1] right by 7 - 2 = 5, which brings
        // its bit to the lowest place.
        bytes[0] = (row[x / 8] >> (7 - x % 8)) & 1u;
    }
    else
    {
        std::memcpy(bytes, row + static_cast<std::size_t>(x) * count, count);
    }
    bitmap.Unlock(row);
    // The pixel has been copied out by now, so the values are pushed with the row already
    // unlocked. The script gets one result per byte, for format 3 in the order blue, green, red.
    for (int i = 0; i < count; ++i)
    {
        lua_pushnumber(L, bytes[i]);
    }
    return count;
}

int SetPixel(lua_State* L)
{
    BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    const std::uint32_t x = CheckIndex(L, 2, "x", bitmap.width);
    const std::uint32_t y = CheckIndex(L, 3, "y", bitmap.height);
    unsigned char bytes[4] = {};
    // The last check that can raise an error. It has to stay ahead of Lock, because the jump of a
    // Lua error would leave the row locked.
    CheckPixelValues(L, bitmap, 4, "SetPixel", bytes);
    unsigned char* row = bitmap.Lock(y, 1);
    WritePixel(row, x, bitmap.format, bytes);
    bitmap.Unlock(row);
    return 0;
}

int Fill(lua_State* L)
{
    BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    unsigned char bytes[4] = {};
    // The values are checked once for the whole bitmap and before the first Lock. The loops below
    // then write pixels only, one locked row at a time, and leave the padding as it is.
    CheckPixelValues(L, bitmap, 2, "Fill", bytes);
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
    {
        unsigned char* row = bitmap.Lock(y, 1);
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
        {
            WritePixel(row, x, bitmap.format, bytes);
        }
        bitmap.Unlock(row);
    }
    return 0;
}

int GetRow(lua_State* L)
{
    const BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    const std::uint32_t y = CheckIndex(L, 2, "y", bitmap.height);
    // The string leaves out the padding: a format 3 row of 3 pixels gives 9 bytes even when the
    // row takes 12. SetRow accepts a string of this length.
    const std::size_t length = RowPixelBytes(bitmap.width, bitmap.format);
    const unsigned char* row = bitmap.Lock(y, 1);
    lua_pushlstring(L, reinterpret_cast<const char*>(row), length);
    bitmap.Unlock(row);
    return 1;
}

int SetRow(lua_State* L)
{
    BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    const std::uint32_t y = CheckIndex(L, 2, "y", bitmap.height);
    std::size_t length = 0;
    const char* bytes = luaL_checklstring(L, 3, &length);
    const std::size_t pixels = RowPixelBytes(bitmap.width, bitmap.format);
    // Two lengths are accepted, so a 3-pixel row of format 3 padded to 12 bytes takes 9 or 12.
    // With 9 the padding keeps its old bytes. This test is also what bounds the memcpy below.
    if (length != pixels && length != bitmap.bytesPerRow)
    {
        const char* message = lua_pushfstring(
            L, "a row takes %d bytes (or %d with its padding), got %d", static_cast<int>(pixels),
            static_cast<int>(bitmap.bytesPerRow), static_cast<int>(length));
        return luaL_argerror(L, 3, message);
    }
    unsigned char* row = bitmap.Lock(y, 1);
    std::memcpy(row, bytes, length);
    bitmap.Unlock(row);
    return 0;
}

int ToString(lua_State* L)
{
    // Uses ToRecord and not CheckBitmapArgument, so that printing an empty record gives a text
    // instead of an error.
    const LBitmap* record = ToRecord(L, 1);
    if (record->bitmap == nullptr)
    {
        lua_pushliteral(L, "LBitmap (empty)");
        return 1;
    }
    const BitmapBuffer& bitmap = *record->bitmap;
    lua_pushfstring(L, "LBitmap %dx%d, format %d", static_cast<int>(bitmap.width),
                    static_cast<int>(bitmap.height), static_cast<int>(bitmap.format));
    return 1;
}

// The finaliser: the userdata owns its bitmap. A second call (through the
// debug library) finds the record empty and does nothing.
int Collect(lua_State* L)
{
    LBitmap* record = ToRecord(L, 1);
    delete record->bitmap;
    record->bitmap = nullptr;
    return 0;
}

// The upper bound is the largest 32-bit value, which keeps the cast defined; NaN, 0, negative
// numbers and fractions are refused. Since the result is at least 1, NewBitmap can divide by the
// height.
std::uint32_t CheckDimension(lua_State* L, int arg, const char* what)
{
    const lua_Number value = luaL_checknumber(L, arg);
    if (!(value >= 1 && value <= 4294967295.0) ||
        value != static_cast<lua_Number>(static_cast<std::uint32_t>(value)))
    {
        luaL_argerror(L, arg,
                      lua_pushfstring(L, "%s must be a whole number from 1, not %s", what,
                                      lua_tostring(L, arg)));
    }
    return static_cast<std::uint32_t>(value);
}

int NewBitmap(lua_State* L)
{
    // The pixel limit is the closure's upvalue, bound by RegisterBitmapType, so a script cannot
    // pass or change it as an argument.
    const std::uint64_t maxPixels =
        static_cast<std::uint64_t>(lua_tonumber(L, lua_upvalueindex(1)));
    const std::uint32_t width = CheckDimension(L, 1, "width");
    const std::uint32_t height = CheckDimension(L, 2, "height");
    const lua_Number formatValue = luaL_checknumber(L, 3);
    if (!(formatValue >= 0 && formatValue <= 10) ||
        formatValue != static_cast<lua_Number>(static_cast<int>(formatValue)))
    {
        luaL_argerror(L, 3, "format must be a whole number from 0 to 10");
    }
    const auto format = static_cast<ImageFormat>(static_cast<int>(formatValue));
    // Both factors are below 2^32, so their 64-bit product cannot wrap and slip under the limit.
    if (static_cast<std::uint64_t>(width) * height > maxPixels)
    {
        return luaL_error(L, "NewBitmap: %fx%f is more than the limit of %f pixels",
                          static_cast<lua_Number>(width), static_cast<lua_Number>(height),
                          static_cast<lua_Number>(maxPixels));
    }
    const std::uint64_t rowBytes = RowPixelBytes(width, format);
    // The default stride is the next multiple of 4: 9 bytes become (9 + 3) & ~3 = 12, and 12 stay
    // 12.
    std::uint64_t bytesPerRow = (rowBytes + 3) & ~std::uint64_t{3};
    // All rows together hold at most 4 bytes per allowed pixel and 4 bytes
    // of padding per row.
    const std::uint64_t largestRow =
        std::min<std::uint64_t>(0xFFFFFFFFu, maxPixels * 4 / height + 4);
    // A stride given by the script need not be a multiple of 4, but it must hold the row's pixels
    // and stay within largestRow. With a limit of 1000 pixels and a height of 10, that is 1000 * 4
    // / 10 + 4 = 404 bytes.
    if (!lua_isnoneornil(L, 4))
    {
        const lua_Number given = luaL_checknumber(L, 4);
        if (!(given >= static_cast<lua_Number>(rowBytes) &&
              given <= static_cast<lua_Number>(largestRow)) ||
            given != static_cast<lua_Number>(static_cast<std::uint32_t>(given)))
        {
            luaL_argerror(L, 4,
                          lua_pushfstring(L, "bytesPerRow must be a whole number from %f to %f",
                                          static_cast<lua_Number>(rowBytes),
                                          static_cast<lua_Number>(largestRow)));
        }
        bytesPerRow = static_cast<std::uint64_t>(given);
    }
    // The default stride has not been compared with largestRow yet. As largestRow never exceeds
    // 0xFFFFFFFF, the cast to 32 bits in the constructor call loses nothing after this test.
    if (bytesPerRow > largestRow)
    {
        return luaL_error(L, "NewBitmap: rows of %f bytes are too large",
                          static_cast<lua_Number>(bytesPerRow));
    }

    BitmapBuffer* bitmap = nullptr;
    ErrorText reason;
    try
    {
        bitmap = new BitmapBuffer(width, height, static_cast<std::uint32_t>(bytesPerRow), format, 0,
                                  0, nullptr, false);
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
    }
    // A null pointer marks the failed construction. The Lua error is raised here, outside the
    // handler, from the text copied into reason.
    if (bitmap == nullptr)
    {
        lua_pushfstring(L, "NewBitmap: %s", reason.text);
        return RaiseWithPosition(L);
    }
    if (pushBitmapProtected(L, bitmap) == nullptr)
    {
        lua_pushliteral(L, "NewBitmap: not enough memory");
        return RaiseWithPosition(L);
    }
    return 1;
}

// The pair of null pointers ends the list for luaL_register; new methods go before it.
const luaL_Reg kMethods[] = {
    {"Width", &Width},       {"Height", &Height},
    {"Format", &Format},     {"BytesPerRow", &BytesPerRow},
    {"GetPixel", &GetPixel}, {"SetPixel", &SetPixel},
    {"Fill", &Fill},         {"GetRow", &GetRow},
    {"SetRow", &SetRow},     {nullptr, nullptr},
};
} // namespace

// luaL_argerror does not return, so the null pointer is never dereferenced. The bitmap belongs to
// the userdata: the reference is good only while that value stays reachable, as it does in its
// argument slot during a call.
BitmapBuffer& CheckBitmapArgument(lua_State* L, int index)
{
    LBitmap* record = ToRecord(L, index);
    if (record->bitmap == nullptr)
    {
        luaL_argerror(L, index, "the LBitmap holds no bitmap");
    }
    return *record->bitmap;
}

// Raises no error for a foreign value, unlike CheckBitmapArgument. Light userdata fail the type
// test, and lua_getmetatable pushes nothing when there is no metatable, so the early return leaves
// the stack level. Otherwise two tables are compared by identity and both popped.
bool IsBitmap(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
    {
        return false;
    }
    luaL_getmetatable(L, kLBitmapMetatable);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

int RaiseWithPosition(lua_State* L)
{
    // luaL_where pushes the position above the message; lua_insert moves it below, so the
    // concatenation reads position first. lua_error does not return, and the int result merely
    // lets callers write "return RaiseWithPosition(L)".
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    return lua_error(L);
}

void RegisterBitmapType(lua_State* L, std::uint64_t maxPixels)
{
    // The new metatable stays on the stack while its fields are set, hence the index -2 after each
    // pushed value; the lua_pop further down removes it.
    luaL_newmetatable(L, kLBitmapMetatable);
    lua_pushcfunction(L, &Collect);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &ToString);
    lua_setfield(L, -2, "__tostring");
    lua_newtable(L);
    // With a null library name luaL_register fills the table on the top of the stack and creates
    // no global. That table becomes __index, which is how bmp:Width() finds its function.
    luaL_register(L, nullptr, kMethods);
    lua_setfield(L, -2, "__index");
    // getmetatable() answers this name: scripts can neither call the
    // finaliser of a bitmap that a plug-in call holds nor replace it.
    lua_pushstring(L, kLBitmapMetatable);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);

    // The limit becomes upvalue 1 of NewBitmap, where the function reads it on each call.
    lua_pushnumber(L, static_cast<lua_Number>(maxPixels));
    lua_pushcclosure(L, &NewBitmap, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "NewBitmap");
}
