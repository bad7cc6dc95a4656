// The scalar reference kernels, which every other target must match.
#pragma once

#include "PixelLayout.h"

#include <cstdint>

namespace kav
{
// For rows of stride bytes, every whole pixel of a row gets the pattern
// added with saturation to 0..255; the row's trailing bytes that make up no
// whole pixel are copied unchanged.
void ApplyRowsScalar(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                     std::uint32_t stride, const ApplyPattern& pattern);

// Adds the bytes of logical channels 0, 1 and 2 of count consecutive pixels
// to sums[0], sums[1] and sums[2].
void SumChannelsScalar(const std::uint8_t* pixels, std::uint32_t count, const PixelLayout& layout,
                       std::uint64_t sums[3]);
} // namespace kav
