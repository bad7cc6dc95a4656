// A PNG writer of the host's own: signature, IHDR, the caller's ancillary
// chunks, the image data as zlib streams of filtered rows, IEND. The caller
// gives rows in file order through a function, so a bitmap plus a separate
// alpha plane or any other source can be written without a full-size copy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct PngChunk
{
    // Four ASCII letters, e.g. "iCCP", "pHYs", "eXIf", "iTXt".
    std::string type;
    std::string data;
};

struct PngImage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // PNG colour types 0 (gray), 2 (RGB), 4 (gray and alpha), 6 (RGBA).
    std::uint8_t colorType = 2;
    // 8 or 16 (16-bit samples big-endian, as PNG stores them).
    std::uint8_t bitDepth = 8;
    // Fills out with row y in file order (RowBytes() bytes). May be called
    // from several threads at once for different rows, in any order.
    std::function<void(std::uint32_t y, unsigned char* out)> fileRow;
    // Written between IHDR and the image data, in this order.
    std::vector<PngChunk> chunks;

    std::size_t RowBytes() const;
};

struct PngWriteSettings
{
    // zlib level, 0 (store) to 9 (smallest).
    int compression = 6;
};

// Throws ImageError on a write error or bad parameters.
void WritePng(const PngImage& image, const PngWriteSettings& settings, std::FILE* file);
