// The engine's pixel formats in the kernels' terms: where the three logical
// channels sit in a pixel of each accepted format, and the byte pattern of
// a set of channel offsets.
#pragma once

#include "BitmapBuffer.h"
#include "CImageColor.h"
#include "kernels/PixelLayout.h"

namespace kav
{
// False for formats outside 0..4.
inline bool LayoutOf(ImageFormat format, PixelLayout* layout)
{
    switch (format)
    {
    case IMAGE_FORMAT_XRGB32:
        *layout = {4, {1, 2, 3}};
        return true;
    case IMAGE_FORMAT_BGRX32:
        *layout = {4, {2, 1, 0}};
        return true;
    case IMAGE_FORMAT_XBRG32:
        *layout = {4, {2, 3, 1}};
        return true;
    case IMAGE_FORMAT_RGB24:
    case IMAGE_FORMAT_RGB24_ALT:
        *layout = {3, {2, 1, 0}};
        return true;
    default:
        return false;
    }
}

// The channel offsets at their bytes of the layout, 0 at the pass-through
// byte.
inline ApplyPattern MakeApplyPattern(const PixelLayout& layout, const tagColorInfo& offsets)
{
    ApplyPattern pattern{layout.bytesPerPixel, {0, 0, 0, 0}};
    pattern.byteOffset[layout.channelByte[0]] = offsets.channel0;
    pattern.byteOffset[layout.channelByte[1]] = offsets.channel1;
    pattern.byteOffset[layout.channelByte[2]] = offsets.channel2;
    return pattern;
}
} // namespace kav
