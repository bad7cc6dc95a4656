// What the kernels know of a pixel: its size, the bytes of the three
// logical channels, and the offset that each of its bytes gets.
#pragma once

#include <cstdint>

namespace kav
{
struct PixelLayout
{
    std::uint32_t bytesPerPixel;
    std::uint32_t channelByte[3]; // byte of logical channel 0, 1, 2
};

// The offset that each byte of a pixel gets: the channel offsets at their
// bytes, 0 at the pass-through byte.
struct ApplyPattern
{
    std::uint32_t bytesPerPixel;
    std::int32_t byteOffset[4];
};
} // namespace kav
