// The gray-world proposals from exact channel sums over an area.
#pragma once

#include "CImageColor.h"

#include <cmath>
#include <cstdint>

namespace kav
{
// (gray - mean) * strength, truncated toward zero and clamped to -100..100.
inline std::int32_t GrayWorldProposal(float gray, float mean, float strength)
{
    const double value = (double(gray) - double(mean)) * double(strength);
    if (std::isnan(value))
    {
        return 0;
    }
    if (value >= 100.0)
    {
        return 100;
    }
    if (value <= -100.0)
    {
        return -100;
    }
    return static_cast<std::int32_t>(value);
}

// Means of the three channels over columns x rows pixels (both counts taken
// as the engine takes them: unsigned 32-bit, converted to single
// precision), their average as the gray level, and each channel's
// proposal. Returns the gray level.
inline float GrayWorldProposals(const std::uint64_t sums[3], std::uint32_t columns,
                                std::uint32_t rows, float strength, tagColorInfo* out)
{
    const double columnCount = double(float(columns));
    const double rowCount = double(float(rows));
    float mean[3];
    for (int k = 0; k < 3; ++k)
    {
        mean[k] = float((double(sums[k]) / columnCount) / rowCount);
    }
    const float gray = float((double(mean[0]) + double(mean[1]) + double(mean[2])) / 3.0);
    out->channel0 = GrayWorldProposal(gray, mean[0], strength);
    out->channel1 = GrayWorldProposal(gray, mean[1], strength);
    out->channel2 = GrayWorldProposal(gray, mean[2], strength);
    return gray;
}
} // namespace kav
