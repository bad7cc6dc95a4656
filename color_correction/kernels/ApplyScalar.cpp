/*
 * Turns the offsets of the logical channels into offsets per byte of a pixel, then adds those to
 * rows of pixels with saturation. MakeApplyPattern settles the channel order once, so
 * ApplyRowsScalar only needs the position of a byte within its pixel.
 */
#include "ApplyKernels.h"

#include <cstring>

namespace kav
{
ApplyPattern MakeApplyPattern(const PixelLayout& layout, const tagColorInfo& offsets)
{
    ApplyPattern pattern{layout.bytesPerPixel, {0, 0, 0, 0}};
    pattern.byteOffset[layout.channelByte[0]] = offsets.channel0;
    pattern.byteOffset[layout.channelByte[1]] = offsets.channel1;
    pattern.byteOffset[layout.channelByte[2]] = offsets.channel2;
    return pattern;
}

void ApplyRowsScalar(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                     std::uint32_t stride, const ApplyPattern& pattern)
{
    const std::uint32_t b = pattern.bytesPerPixel;
    // Rounds the stride down to whole pixels: 32 bytes at 3 per pixel give 30, and the last 2 go
    // through the memcpy.
    const std::uint32_t pixelBytes = stride / b * b;
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        const std::uint8_t* in = source + static_cast<std::size_t>(r) * stride;
        std::uint8_t* out = destination + static_cast<std::size_t>(r) * stride;
        for (std::uint32_t p = 0; p < pixelBytes; p += b)
        {
            for (std::uint32_t k = 0; k < b; ++k)
            {
                const std::int32_t sum = in[p + k] + pattern.byteOffset[k];
                out[p + k] = static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
            }
        }
        std::memcpy(out + pixelBytes, in + pixelBytes, stride - pixelBytes);
    }
}
} // namespace kav
