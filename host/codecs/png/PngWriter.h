// A PNG writer of the host's own: signature, IHDR, the caller's ancillary
// chunks, the image data as zlib streams of filtered rows, IEND. The caller
// gives rows in file order through a function, so a bitmap plus a separate
// alpha plane or any other source can be written without a full-size copy.
#pragma once

#include "ImageCodec.h"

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
    // from several threads at once, in any order, and more than once for a
    // row.
    std::function<void(std::uint32_t y, unsigned char* out)> fileRow;
    // Written between IHDR and the image data, in this order.
    std::vector<PngChunk> chunks;

    std::size_t RowBytes() const;
};

struct PngWriteSettings
{
    // 0 stores the rows uncompressed; 1 to 3 deflate Up-filtered rows with
    // run-length matches only (fast to write and to read, 5 to 10 % larger
    // than zlib's default matching on photos); 4 to 8 use zlib's matching at
    // that level on Paeth-filtered rows; 9 also chooses each row's filter:
    // the smallest files, and by far the slowest.
    int compression = kDefaultCompression;
    // Threads that compress; 0 for one per core the process may use.
    unsigned threads = 0;
    // Raw bytes per group of rows compressed on its own (at least one
    // row); 0 for the default of 2 MiB.
    std::size_t groupBytes = 0;
};

// Throws ImageError on a write error or bad parameters.
void WritePng(const PngImage& image, const PngWriteSettings& settings, std::FILE* file);
