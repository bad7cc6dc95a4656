// The image codecs behind LoadBitmap and SaveBitmap: libspng for PNG,
// libjpeg-turbo for JPEG and, when built with it, libtiff for TIFF, all with
// limits checked before any pixel memory is allocated. Decoders give format-3 bitmaps (bytes B, G,
// R in memory, rows 4-byte aligned); encoders take formats 3 (RGB) and 5 (gray). Failures throw
// ImageError with a reason that names no file.
#pragma once

#include "BitmapBuffer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

struct ImageLimits
{
    std::uint64_t maxPixels;
    // Neither side may exceed this, whatever the pixel count.
    std::uint32_t maxSide = 1u << 20;
    // Largest single PNG chunk and all buffered ancillary chunks together.
    std::size_t maxChunkBytes = std::size_t{64} << 20;
    // Working memory of the JPEG decoder beyond its output rows; for TIFF the
    // largest single allocation.
    std::size_t maxDecoderBytes = std::size_t{512} << 20;
    // Progressive JPEG scans; real files have about ten.
    int maxJpegScans = 256;
};

class ImageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using BitmapPtr = std::unique_ptr<BitmapBuffer>;

// Throws ImageError unless width x height is within the limits.
void CheckImageSize(std::uint64_t width, std::uint64_t height, const ImageLimits& limits);

// A zero-filled format-3 bitmap with rows rounded up to 4 bytes.
BitmapPtr NewRgbBitmap(std::uint32_t width, std::uint32_t height);

// Copies pixels of 3 bytes with the first and third swapped: R, G, B files
// to B, G, R bitmaps and back.
void CopySwappingRedBlue(const unsigned char* in, unsigned char* out, std::size_t pixels);

// A row of a savable bitmap in the order files keep it: R, G, B for
// format 3, the gray bytes for format 5. FileRowBytes is its length.
std::size_t FileRowBytes(const BitmapBuffer& bitmap);
void CopyRowToFileOrder(const BitmapBuffer& bitmap, const unsigned char* row, unsigned char* out);

BitmapPtr DecodePng(std::FILE* file, const ImageLimits& limits);
BitmapPtr DecodeJpeg(std::FILE* file, const ImageLimits& limits);

#if defined(VUDAV_HOST_TIFF)
BitmapPtr DecodeTiff(std::FILE* file, const ImageLimits& limits);
void EncodeTiff(const BitmapBuffer& bitmap, std::FILE* file);
#endif

void EncodePng(const BitmapBuffer& bitmap, std::FILE* file);
// quality 1 to 100.
void EncodeJpeg(const BitmapBuffer& bitmap, std::FILE* file, int quality);

// Whether the encoders take the format.
constexpr bool IsSavableFormat(ImageFormat format)
{
    return format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_GRAY8;
}
