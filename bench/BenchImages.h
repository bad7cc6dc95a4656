// RGB 24-bit test images for the benchmarks, and their byte counts.
#pragma once

#include "BitmapBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench
{
// A width x height RGB 24-bit bitmap with 4-byte aligned rows of
// pseudo-random bytes, always the same for the same size.
std::unique_ptr<BitmapBuffer> MakeRgbImage(std::uint32_t width, std::uint32_t height);

inline std::size_t ImageBytes(const BitmapBuffer& image)
{
    return std::size_t(image.bytesPerRow) * image.height;
}

// The strip height the script functions use: floor(height / 50), or the
// whole height below 8.
inline std::uint32_t StripRows(std::uint32_t height)
{
    const std::uint32_t rows = height / 50;
    return rows < 8 ? height : rows;
}
} // namespace bench
