// Pixel loops of CImageColor::Apply.
#pragma once

#include "CImageColor.h"
#include "PixelLayout.h"

#include <cstdint>

namespace kav
{
// The offset that each byte of a pixel gets: the channel offsets at their
// bytes, 0 at the pass-through byte.
struct ApplyPattern
{
    std::uint32_t bytesPerPixel;
    std::int32_t byteOffset[4];
};

ApplyPattern MakeApplyPattern(const PixelLayout& layout, const tagColorInfo& offsets);

// Reference kernel: for rows of stride bytes, every whole pixel of a row
// gets the pattern added with saturation to 0..255; the row's trailing bytes
// that make up no whole pixel are copied unchanged.
void ApplyRowsScalar(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                     std::uint32_t stride, const ApplyPattern& pattern);
} // namespace kav
