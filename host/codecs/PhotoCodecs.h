// The photo formats beyond PNG, JPEG and TIFF: WebP (libwebp), HEIC and
// AVIF (libheif), JPEG XL (libjxl) and camera RAW (libraw, read only). Each
// is built when its CMake option is on, in a codec module of its own
// (CodecModule.h; camera RAW files in a helper program) that the host loads
// when a file of the format is first read or written; a format left out is
// still known by its content and extension, and refused with a message
// naming it.
// Decoders give a DecodedImage as the PNG, JPEG and TIFF decoders do: a
// format-3 bitmap with the file's ImageInfo (HEIF, JPEG XL and camera RAW
// pixels upright, WebP pixels as stored with their EXIF orientation);
// encoders take formats 3 (RGB) and 5 (gray) and the ImageMetadata to
// write. Failures throw ImageError with a reason that names no file.
#pragma once

#include "ImageCodec.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum class PhotoFormat
{
    Webp,
    Heic,
    Avif,
    Jxl,
    Raw,
};

// The format's name in messages: "WebP", "HEIC", "AVIF", "JPEG XL", "camera RAW".
const char* PhotoFormatName(PhotoFormat format);

// Whether this build has the format's codec (its CMake option on).
constexpr bool PhotoFormatBuilt(PhotoFormat format)
{
    switch (format)
    {
    case PhotoFormat::Webp:
#if defined(VUDAV_HOST_WEBP)
        return true;
#else
        return false;
#endif
    case PhotoFormat::Heic:
    case PhotoFormat::Avif:
#if defined(VUDAV_HOST_HEIF)
        return true;
#else
        return false;
#endif
    case PhotoFormat::Jxl:
#if defined(VUDAV_HOST_JXL)
        return true;
#else
        return false;
#endif
    default:
#if defined(VUDAV_HOST_RAW)
        return true;
#else
        return false;
#endif
    }
}

// Whether this build reads or writes the format, loading its codec module
// to find out. RequirePhotoCodec throws ImageError when not: "JPEG XL files
// cannot be read by this build" (not built, or its library lacks the
// codec), "JPEG XL files cannot be read (the codec module ... is
// missing ...)".
bool CanDecodePhoto(PhotoFormat format);
bool CanEncodePhoto(PhotoFormat format);
void RequirePhotoCodec(PhotoFormat format, bool writing);

// The alpha plane beside a bitmap, as ImageInfo::alpha holds it: one byte
// per pixel, rows of width bytes, top first; empty when the image has none.
using AlphaPlane = std::vector<unsigned char>;

// The values of SaveBitmap's options table for these formats; -1 (and
// false) leave the format's default.
struct PhotoSaveOptions
{
    int quality = -1;
    int effort = -1;
    bool lossless = false;
    // As SaveOptions::canceled: asked during the encode, from any thread.
    std::function<bool()> canceled;
};

// Whether the save has been canceled; ThrowIfCanceled throws ImageError
// "canceled" when it has.
bool SaveCanceled(const PhotoSaveOptions& options);
void ThrowIfCanceled(const PhotoSaveOptions& options);

// One option a format takes: an integer within [min, max] with its default,
// or a switch (true/false).
struct PhotoOptionSpec
{
    const char* name;
    bool isSwitch;
    int min;
    int max;
    int byDefault;
};

// The options of a format, ended by an entry with a null name.
const PhotoOptionSpec* PhotoOptionSpecs(PhotoFormat format);

// Whether a file's first bytes (head holds up to 64 of them) are the
// format's. TIFF-based camera files (DNG, CR2, NEF, ARW...) are told from
// plain TIFF files by their tags, read from file.
bool SniffWebp(const unsigned char* head, std::size_t length, std::FILE* file);
bool SniffHeic(const unsigned char* head, std::size_t length, std::FILE* file);
bool SniffAvif(const unsigned char* head, std::size_t length, std::FILE* file);
bool SniffJxl(const unsigned char* head, std::size_t length, std::FILE* file);
bool SniffCameraRaw(const unsigned char* head, std::size_t length, std::FILE* file);

// The photo format of a file from its first bytes; false for other files.
bool SniffPhoto(const unsigned char* head, std::size_t length, std::FILE* file,
                PhotoFormat* format);

// Decodes or encodes through the format's library. A decoded image has the
// file's metadata in info.metadata (orientation 1 when the pixels come
// upright), its bits per sample in info.bitDepth (the pixels are 8-bit)
// and, with withAlpha, its alpha plane in info.alpha; what the decoder
// noticed (metadata it could not read, damaged data it decoded past) goes
// to notices. metadata and alpha of an encode may be null: it writes none.
// Encoders write the EXIF, XMP and ICC blocks of the metadata, and a
// non-empty alpha plane where the format has alpha (not camera RAW).
DecodedImage DecodePhoto(PhotoFormat format, std::FILE* file, const ImageLimits& limits,
                         ImageNotices& notices, bool withAlpha = true);
void EncodePhoto(PhotoFormat format, const BitmapBuffer& bitmap, std::FILE* file,
                 const PhotoSaveOptions& options, const ImageMetadata* metadata,
                 const AlphaPlane* alpha = nullptr);

// The whole file from its current position; more than maxBytes is refused.
std::vector<unsigned char> ReadWholeFile(std::FILE* file, std::size_t maxBytes);
void WriteAll(std::FILE* file, const void* data, std::size_t size);

// A savable bitmap's rows in file order as 8-bit RGB, gray expanded, rows
// packed, with the alpha plane's byte after each pixel when alpha is not
// null: the input of the encoders that take RGB or RGBA only.
std::vector<unsigned char> PackedRgbRows(const BitmapBuffer& bitmap,
                                         const AlphaPlane* alpha = nullptr);

// Throws ImageError unless alpha is null, empty or one byte per pixel.
void CheckAlphaPlane(const BitmapBuffer& bitmap, const AlphaPlane* alpha);

// The option's value, or its default when unset (-1).
int PhotoOptionValue(PhotoFormat format, const char* name, int value);

#if defined(VUDAV_HOST_WEBP)
// The codecs of DecodePhoto and EncodePhoto; the decoders leave
// info.width and info.height to it.
DecodedImage DecodeWebp(const std::vector<unsigned char>& data, const ImageLimits& limits,
                        bool withAlpha);
void EncodeWebp(const BitmapBuffer& bitmap, std::FILE* file, const PhotoSaveOptions& options,
                const ImageMetadata* metadata, const AlphaPlane* alpha);
#endif
#if defined(VUDAV_HOST_HEIF)
// Whether libheif has a decoder or encoder of HEVC (HEIC) or AV1 (AVIF).
bool HeifHasDecoder(bool avif);
bool HeifHasEncoder(bool avif);
DecodedImage DecodeHeif(const std::vector<unsigned char>& data, const ImageLimits& limits,
                        bool withAlpha);
// Throws ImageError when an image, tile or canvas the file declares is over
// the limits, or a derived image names an image the file does not have.
void CheckHeifStructure(const std::vector<unsigned char>& data, const ImageLimits& limits);
// AVIF when avif is true, HEIC otherwise.
void EncodeHeif(const BitmapBuffer& bitmap, std::FILE* file, bool avif,
                const PhotoSaveOptions& options, const ImageMetadata* metadata,
                const AlphaPlane* alpha);
#endif
#if defined(VUDAV_HOST_JXL)
DecodedImage DecodeJxl(const std::vector<unsigned char>& data, const ImageLimits& limits,
                       bool withAlpha);
void EncodeJxl(const BitmapBuffer& bitmap, std::FILE* file, const PhotoSaveOptions& options,
               const ImageMetadata* metadata, const AlphaPlane* alpha);
#endif
#if defined(VUDAV_HOST_RAW)
// Without alpha; metadata it cannot read and damaged sensor data it
// developed past are noticed.
DecodedImage DecodeRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                       ImageNotices& notices);
#endif
