// Codec failures arrive as exceptions; each is turned into a message on the
// Lua stack, and the Lua error is raised only after every C++ object of the
// call has been destroyed.
#include "ImageScript.h"

#include "BitmapScript.h"
#include "ImageFiles.h"
#include "LBitmap.h"
#include "SaveOptionsScript.h"

#include <exception>

namespace
{
constexpr int kDefaultJpegQuality = 90;

// The pixel limit is upvalue 1, put there by RegisterImageFunctions, so this works only as that
// closure.
int LoadBitmap(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    ImageLimits limits;
    limits.maxPixels = static_cast<std::uint64_t>(lua_tonumber(L, lua_upvalueindex(1)));
    BitmapBuffer* bitmap = nullptr;
    ErrorText reason;
    try
    {
        // release() leaves a bare pointer, so no smart pointer is alive in this frame when Lua
        // raises an error, and null afterwards means that reading failed and reason holds the
        // text.
        bitmap = ReadImageFile(path, limits).release();
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
    }
    if (bitmap == nullptr)
    {
        lua_pushfstring(L, "LoadBitmap: %s", reason.text);
        return RaiseWithPosition(L);
    }
    if (pushBitmapProtected(L, bitmap) == nullptr)
    {
        lua_pushliteral(L, "LoadBitmap: not enough memory");
        return RaiseWithPosition(L);
    }
    return 1;
}

int SaveBitmap(lua_State* L)
{
    // These checks may raise a Lua error themselves, so they come before the options and the error
    // text are created.
    const BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    const char* path = luaL_checkstring(L, 2);
    PhotoSaveOptions options;
    ErrorText reason;
    // The third argument is either an options table or a plain quality number; absent or nil gives
    // 90.
    if (lua_istable(L, 3))
    {
        if (!ReadSaveOptions(L, 3, path, &options, reason.text, sizeof reason.text))
        {
            lua_pushfstring(L, "SaveBitmap: %s", reason.text);
            return RaiseWithPosition(L);
        }
    }
    else
    {
        const lua_Integer quality = luaL_optinteger(L, 3, kDefaultJpegQuality);
        luaL_argcheck(L, quality >= 1 && quality <= 100, 3, "quality must be from 1 to 100");
        options.quality = static_cast<int>(quality);
    }
    // The flag carries the failure out of the catch block, where raising would jump past the end
    // of the live exception.
    bool failed = false;
    try
    {
        WriteImageFile(bitmap, path, options);
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
        failed = true;
    }
    if (failed)
    {
        lua_pushfstring(L, "SaveBitmap: %s", reason.text);
        return RaiseWithPosition(L);
    }
    return 0;
}
} // namespace

void RegisterImageFunctions(lua_State* L, std::uint64_t maxPixels)
{
    // The limit travels as a Lua number, a double in a standard build, which is exact for whole
    // numbers up to 2^53.
    lua_pushnumber(L, static_cast<lua_Number>(maxPixels));
    lua_pushcclosure(L, &LoadBitmap, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "LoadBitmap");
    lua_pushcfunction(L, &SaveBitmap);
    lua_setfield(L, LUA_GLOBALSINDEX, "SaveBitmap");
}
