// Bitmaps as script values: the LBitmap userdata that wraps a BitmapBuffer,
// pushBitmap and checkBitmap, and the row alignment that lets CImageColor
// reproduce a bitmap's pitch.
#pragma once

#include "BitmapBuffer.h"
#include "OutputStuff.h"

#include <lua.hpp>

#include <cstdint>

// Registry key of the bitmap metatable; a userdata is an LBitmap when it
// carries exactly this table.
constexpr const char* kLBitmapMetatable = "LBitmap";

// The whole memory block of an LBitmap userdata.
struct LBitmap
{
    BitmapBuffer* bitmap; // may be null in a record that the host made
    LBitmap* self;        // the record's own address
};

// Wraps buffer in a new LBitmap userdata on the top of the stack; the
// userdata owns it from then on. Null buffer: nothing pushed, null result.
inline LBitmap* pushBitmap(lua_State* L, BitmapBuffer* buffer)
{
    if (buffer == nullptr)
    {
        return nullptr;
    }
    auto* record = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
    record->bitmap = buffer;
    record->self = record;
    LogRecord(kLogLevelDebug, __FILE__, __LINE__, "pushBitmap : ",
              static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(record->self)));
    LogRecord(kLogLevelDebug, __FILE__, __LINE__,
              "pushBitmap image : ", static_cast<const void*>(buffer));
    LogRecord(kLogLevelDebug, __FILE__, __LINE__, "pushBitmap image w,h: ", buffer->width, " ",
              buffer->height);
    lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
    if (!lua_istable(L, -1))
    {
        // Only a table can be a metatable; anything else clears it.
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    lua_setmetatable(L, -2);
    return record;
}

namespace lbitmap_detail
{
// Registry slot through which PushInRegistry hands its userdata out.
inline char& PushKey()
{
    static char key;
    return key;
}

struct PushRequest
{
    BitmapBuffer* buffer;
    bool handedOver; // a userdata owns the buffer
};

// Runs under lua_cpcall: pushBitmap, then the userdata into the registry
// slot. An exception of the log records ends here, and the userdata (if
// already made) lets go of the buffer. LuaJIT raises Lua errors as
// exceptions that catch (...) catches too: a memory error of
// lua_newuserdata ends here with its message, not a userdata, on the top.
inline int PushInRegistry(lua_State* L)
{
    auto* request = static_cast<PushRequest*>(lua_touserdata(L, 1));
    const int top = lua_gettop(L);
    try
    {
        pushBitmap(L, request->buffer);
    }
    catch (...)
    {
        if (lua_gettop(L) > top && lua_type(L, top + 1) == LUA_TUSERDATA)
        {
            static_cast<LBitmap*>(lua_touserdata(L, top + 1))->bitmap = nullptr;
        }
        return 0;
    }
    request->handedOver = true;
    lua_pushlightuserdata(L, &PushKey());
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}
} // namespace lbitmap_detail

// pushBitmap for a caller that owns the buffer until it is wrapped: a
// memory error of the host's heap ends a protected call instead of jumping
// past the caller (which would leave the buffer behind), and so does an
// exception of the log records. Returns the new record, its userdata on the
// top of the stack; otherwise null, with the buffer freed unless a userdata
// (now garbage, whose finaliser frees it) already owns it.
inline LBitmap* pushBitmapProtected(lua_State* L, BitmapBuffer* buffer)
{
    lbitmap_detail::PushRequest request{buffer, false};
    const int status = lua_cpcall(L, &lbitmap_detail::PushInRegistry, &request);
    if (status == 0 && request.handedOver)
    {
        // Reading and clearing an existing slot allocates nothing.
        lua_pushlightuserdata(L, &lbitmap_detail::PushKey());
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(L, &lbitmap_detail::PushKey());
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
        return static_cast<LBitmap*>(lua_touserdata(L, -1));
    }
    if (status != 0)
    {
        lua_pop(L, 1); // the error value
    }
    if (!request.handedOver)
    {
        delete buffer;
    }
    return nullptr;
}

// The LBitmap record of the value on the top of the stack. Anything but an
// LBitmap userdata raises the auxiliary library's argument error. A block
// too small for the record (made with the metatable by other means) is
// reported as "##err_argumrnt_not_LBitmap##" and gives null.
inline LBitmap* checkBitmap(lua_State* L)
{
    // The top as an absolute index, so that the error names the argument's
    // position and its own type; an empty stack is "no value" at 1.
    const int top = lua_gettop(L) > 0 ? lua_gettop(L) : 1;
    luaL_checktype(L, top, LUA_TUSERDATA);
    auto* record = static_cast<LBitmap*>(luaL_checkudata(L, top, kLBitmapMetatable));
    if (record == nullptr || lua_objlen(L, top) < sizeof(LBitmap))
    {
        ReportError("##err_argumrnt_not_LBitmap##");
        return nullptr;
    }
    return record;
}

// The row's padding in bytes plus one: bytesPerRow - ((width * bits) >> 3)
// + 1 in wrapping 32-bit arithmetic.
inline std::uint32_t RowAlignment(const BitmapBuffer& buffer)
{
    const std::uint32_t bits = ImageFormatBitsPerPixel(buffer.format);
    return buffer.bytesPerRow - ((buffer.width * bits) >> 3) + 1u;
}
