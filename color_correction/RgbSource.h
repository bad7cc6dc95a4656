// The source bitmap of a script function: taken from the LBitmap argument
// on the top of the stack and checked before any work starts.
#pragma once

#include "BitmapBuffer.h"
#include "CImageColor.h"
#include "LBitmap.h"
#include "OutputStuff.h"

#include <cstdint>

namespace kav
{
// The RGB 24-bit bitmap of the argument, or null after "<name>:FAIL" (no
// record) or "<name>:FAIL - Only RGB images supported." (no bitmap, another
// format). Raises the Lua argument error for anything but an LBitmap, so
// callers must hold no object with a destructor.
inline BitmapBuffer* CheckRgbSource(lua_State* L, const char* name)
{
    LBitmap* record = checkBitmap(L);
    if (record == nullptr)
    {
        CallBackFail(L, name);
        return nullptr;
    }
    if (record->bitmap == nullptr || record->bitmap->format != IMAGE_FORMAT_RGB24)
    {
        CallBackNotRgb(L, name);
        return nullptr;
    }
    return record->bitmap;
}

// True when CImageColor, created with the bitmap's RowAlignment, walks the
// bitmap's rows exactly: same stride, and every pixel inside it.
inline bool EngineMatchesPitch(const BitmapBuffer& bitmap, std::uint32_t bytesPerPixel)
{
    const std::uint64_t pixelBytes = std::uint64_t(bitmap.width) * bytesPerPixel;
    return bitmap.bytesPerRow >= pixelBytes &&
           CImageColor::StrideFor(bytesPerPixel, bitmap.width, RowAlignment(bitmap)) ==
               bitmap.bytesPerRow;
}
} // namespace kav
