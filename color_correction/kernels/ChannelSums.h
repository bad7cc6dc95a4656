// Exact per-channel sums for the gray-world estimate.
#pragma once

#include "PixelLayout.h"

#include <cstdint>

namespace kav
{
// Adds the bytes of logical channels 0, 1 and 2 of count consecutive pixels
// to sums[0], sums[1] and sums[2].
void SumChannelsScalar(const std::uint8_t* pixels, std::uint32_t count, const PixelLayout& layout,
                       std::uint64_t sums[3]);
} // namespace kav
