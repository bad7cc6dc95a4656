// The image codecs behind LoadBitmap and SaveBitmap: libspng for reading
// PNG and the host's own writer for writing it, libjpeg-turbo for JPEG and,
// when built with it, libtiff for reading TIFF (written by the host itself),
// all with limits checked before any pixel memory is allocated. Decoders
// give format-3 bitmaps (bytes B, G, R in memory, rows 4-byte aligned) and
// the file's ImageInfo; encoders take formats 3 (RGB) and 5 (gray) with
// EncodeSettings. Failures throw ImageError with a reason that names no file.
#pragma once

#include "BitmapBuffer.h"
#include "ImageInfo.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct ImageLimits
{
    std::uint64_t maxPixels;
    // Neither side may exceed this, whatever the pixel count.
    std::uint32_t maxSide = 1u << 20;
    // Largest single PNG chunk and all buffered ancillary chunks together;
    // also a JPEG's metadata segments together, a JPEG XL metadata box and
    // an EXIF or camera TIFF tree.
    std::size_t maxChunkBytes = std::size_t{64} << 20;
    // Working memory of the JPEG decoder beyond its output rows; for TIFF the
    // largest single allocation; the largest photo file read whole (WebP,
    // HEIF, JPEG XL, camera RAW), libjxl's memory and libraw's.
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

// A zero-filled format-3 bitmap with rows rounded up to 4 bytes, for a
// decoder: its pages take memory only as rows are written.
BitmapPtr NewRgbBitmap(std::uint32_t width, std::uint32_t height);

// The alpha plane's rows first to first + count - 1, grown to hold them as
// rows arrive (in order), so that a file refused early costs no plane of
// its declared size. Returns the first of those rows.
unsigned char* GrowAlphaRows(ImageInfo& info, std::uint32_t width, std::uint32_t height,
                             std::uint32_t first, std::uint32_t count);

// Copies pixels of 3 bytes with the first and third swapped: R, G, B files
// to B, G, R bitmaps and back.
void CopySwappingRedBlue(const unsigned char* in, unsigned char* out, std::size_t pixels);

// A bitmap of width x height packed RGB pixels (3 bytes, red first, rows
// without padding), checked against the limits first.
BitmapPtr BitmapFromPackedRgb(std::uint32_t width, std::uint32_t height, const unsigned char* rgb,
                              const ImageLimits& limits);

// All rows of a bitmap, locked while the object lives: LockedRows for
// reading, WritableRows for filling.
template <typename Bitmap> struct BitmapRows
{
    explicit BitmapRows(Bitmap& locked) : bitmap(locked), rows(locked.Lock(0, locked.height)) {}
    ~BitmapRows() { bitmap.Unlock(rows); }
    BitmapRows(const BitmapRows&) = delete;
    BitmapRows& operator=(const BitmapRows&) = delete;

    Bitmap& bitmap;
    decltype(std::declval<Bitmap&>().Lock(0, 0)) rows;
};
using LockedRows = BitmapRows<const BitmapBuffer>;
using WritableRows = BitmapRows<BitmapBuffer>;

// A decoded file: format-3 pixels as stored (not turned by their
// orientation) and everything else the file held.
struct DecodedImage
{
    BitmapPtr bitmap;
    ImageInfo info;
};

// What a file cannot hold or a read had to reduce, each said once.
class ImageNotices
{
public:
    void Add(const std::string& text);
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
};

// The PNG and TIFF deflate level when a save asks for none: fast matching
// on Up-filtered rows (see PngWriteSettings).
constexpr int kDefaultCompression = 3;

// How an encoder writes a bitmap, settled from the script's options and the
// bitmap the file is saved like.
struct EncodeSettings
{
    // Metadata to write; null for none.
    const ImageMetadata* metadata = nullptr;
    // The type of the file the metadata came from: segments and chunks of
    // one type are written to files of that type only.
    ImageFileType metadataType = ImageFileType::Unknown;
    // width x height bytes, top row first; null without alpha.
    const unsigned char* alpha = nullptr;
    // Write one gray sample per pixel (every pixel's bytes are equal).
    bool gray = false;
    // JPEG
    int quality = 90;
    int samplingH[3] = {1, 1, 1};
    int samplingV[3] = {1, 1, 1};
    bool progressive = false;
    bool jfif = true;
    // Restart markers every restartRows MCU rows or, where that is 0, every
    // restartInterval MCUs (as JpegSettings has them); with neither, a
    // large image gets one every MCU row.
    int restartInterval = 0;
    int restartRows = 0;
    // PNG and TIFF compression 0 to 9, as PngWriteSettings has it.
    int compression = kDefaultCompression;
};

DecodedImage DecodePng(std::FILE* file, const ImageLimits& limits, ImageNotices& notices);
DecodedImage DecodeJpeg(std::FILE* file, const ImageLimits& limits, ImageNotices& notices);

#if defined(VUDAV_HOST_TIFF)
DecodedImage DecodeTiff(std::FILE* file, const ImageLimits& limits, ImageNotices& notices);
#endif
void EncodeTiff(const BitmapBuffer& bitmap, const EncodeSettings& settings, std::FILE* file,
                ImageNotices& notices);
void EncodePng(const BitmapBuffer& bitmap, const EncodeSettings& settings, std::FILE* file,
               ImageNotices& notices);
void EncodeJpeg(const BitmapBuffer& bitmap, const EncodeSettings& settings, std::FILE* file,
                ImageNotices& notices);

// A row of the bitmap as an encoder writes it: R, G, B (or the gray byte
// when settings.gray), then alpha when settings.alpha is set.
std::size_t EncodedRowBytes(const BitmapBuffer& bitmap, const EncodeSettings& settings);
void CopyEncodedRow(const BitmapBuffer& bitmap, const EncodeSettings& settings,
                    const unsigned char* rows, std::uint32_t y, unsigned char* out);

// Whether the encoders take the format.
constexpr bool IsSavableFormat(ImageFormat format)
{
    return format == IMAGE_FORMAT_RGB24 || format == IMAGE_FORMAT_GRAY8;
}
