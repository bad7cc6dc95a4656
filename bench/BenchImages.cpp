/*
 * Fills a new bitmap, row padding included, from a xorshift generator whose seed mixes in the
 * width and height.
 */
#include "BenchImages.h"

namespace bench
{
std::unique_ptr<BitmapBuffer> MakeRgbImage(std::uint32_t width, std::uint32_t height)
{
    // Rounds the row up to a multiple of 4: a width of 5 needs 15 bytes, and 18 / 4 * 4 gives 16.
    const std::uint32_t pitch = (width * 3 + 3) / 4 * 4;
    std::unique_ptr<BitmapBuffer> image(
        new BitmapBuffer(width, height, pitch, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
    unsigned char* rows = image->Lock(0, height);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (std::uint64_t(width) << 32 | height);
    for (std::size_t i = 0; i < ImageBytes(*image); ++i)
    {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        rows[i] = static_cast<unsigned char>(state >> 24);
    }
    image->Unlock(rows);
    return image;
}
} // namespace bench
