// What the DecodeApart tests share: their limits, a bitmap's pixels and
// runs of the test's helper program (VUDAV_TEST_HELPER).
#pragma once

#include "DecodeApart.h"

#include <cstdint>
#include <string>
#include <vector>

inline ImageLimits Limits(std::uint64_t maxPixels = 1u << 20)
{
    ImageLimits limits;
    limits.maxPixels = maxPixels;
    return limits;
}

// The bitmap's pixel bytes, row after row, without the padding.
inline std::vector<unsigned char> Pixels(const BitmapBuffer& bitmap)
{
    std::vector<unsigned char> pixels;
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
    {
        const unsigned char* row = rows + std::size_t{bitmap.bytesPerRow} * y;
        pixels.insert(pixels.end(), row, row + std::size_t{bitmap.width} * 3);
    }
    bitmap.Unlock(rows);
    return pixels;
}

inline std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The test helper, doing what command names.
inline BitmapPtr RunHelper(const std::string& command, const ImageLimits& limits = Limits())
{
    return DecodeApart(VUDAV_TEST_HELPER, Bytes(command), limits);
}

inline std::string FailureOf(const std::string& command)
{
    try
    {
        RunHelper(command);
    }
    catch (const ImageError& e)
    {
        return e.what();
    }
    return "no failure";
}
