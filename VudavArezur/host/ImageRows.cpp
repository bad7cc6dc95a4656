// Geometry checks and row copies shared by the codecs.
#include "ImageCodec.h"

#include <cstring>
#include <string>

void CheckImageSize(std::uint64_t width, std::uint64_t height, const ImageLimits& limits)
{
    if (width == 0 || height == 0)
    {
        throw ImageError("the image has no pixels");
    }
    // The sides are 64-bit, but those above the 32-bit maxSide are refused first, so the product
    // can't overflow.
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
    {
        throw ImageError("the image of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels is larger than the limit of " + std::to_string(limits.maxPixels) +
                         " pixels (see --max-pixels)");
    }
}

BitmapPtr NewRgbBitmap(std::uint32_t width, std::uint32_t height)
{
    // Rounds up to a multiple of 4: width 5 gives 15 bytes, 18 after adding 3, and 16 with the low
    // bits cleared. It is done in 64 bits because width * 3 may not fit in 32.
    const std::uint64_t bytesPerRow = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
    if (bytesPerRow > 0xFFFFFFFFu)
    {
        throw ImageError("the image is too wide");
    }
    return BitmapPtr(new BitmapBuffer(width, height, static_cast<std::uint32_t>(bytesPerRow),
                                      IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
}

void CopySwappingRedBlue(const unsigned char* in, unsigned char* out, std::size_t pixels)
{
    for (std::size_t i = 0; i < 3 * pixels; i += 3)
    {
        // Saved before out[i] is written, so in and out may be the same row.
        const unsigned char first = in[i];
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = first;
    }
}

// Counts pixel bytes only, without the padding at the end of a bitmap row.
std::size_t FileRowBytes(const BitmapBuffer& bitmap)
{
    return static_cast<std::size_t>(bitmap.width) * (bitmap.format == IMAGE_FORMAT_RGB24 ? 3 : 1);
}

// out must hold FileRowBytes(bitmap) bytes. Any format but RGB24 is copied as one byte per pixel.
void CopyRowToFileOrder(const BitmapBuffer& bitmap, const unsigned char* row, unsigned char* out)
{
    if (bitmap.format == IMAGE_FORMAT_RGB24)
    {
        CopySwappingRedBlue(row, out, bitmap.width);
    }
    else
    {
        std::memcpy(out, row, bitmap.width);
    }
}
