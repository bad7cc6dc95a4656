// Where the three logical channels sit in a pixel of each accepted format.
#pragma once

#include "BitmapBuffer.h"

#include <cstdint>

namespace kav
{
struct PixelLayout
{
    std::uint32_t bytesPerPixel;
    std::uint32_t channelByte[3]; // byte of logical channel 0, 1, 2
};

// False for formats outside 0..4.
inline bool LayoutOf(ImageFormat format, PixelLayout* layout)
{
    switch (format)
    {
    case 0:
        *layout = {4, {1, 2, 3}};
        return true;
    case 1:
        *layout = {4, {2, 1, 0}};
        return true;
    case 2:
        *layout = {4, {2, 3, 1}};
        return true;
    case 3:
    case 4:
        *layout = {3, {2, 1, 0}};
        return true;
    default:
        return false;
    }
}
} // namespace kav
