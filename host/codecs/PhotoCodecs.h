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

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum class PhotoFormat
{
#define VUDAV_PHOTO_FORMAT(name) name,
#include "PhotoFormatList.h"
};

// The format's name in messages: "WebP", "HEIC", "AVIF", "JPEG XL", "camera RAW".
const char* PhotoFormatName(PhotoFormat format);

// Whether this build has the format's codec (its CMake option on).
bool PhotoFormatBuilt(PhotoFormat format);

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

// Whether a file's first bytes (head holds up to 64 of them) are a format's;
// may read on from file, whose position it need not keep.
using PhotoSniffer = bool (*)(const unsigned char* head, std::size_t length, std::FILE* file);

// What the host knows of a photo format without its codec: each format's
// codec folder defines its entry (in its *Format.cpp), PhotoFormatList.h
// lists them.
struct PhotoFormatEntry
{
    PhotoFormat format;
    // The name in messages.
    const char* name;
    // Lower-case extensions with their dot, the usual one first, ended by null.
    const char* const* extensions;
    // Whether the format is written at all (camera RAW files are only read).
    bool writable;
    // Sniffed before the formats of lower priority (FileFormat::priority).
    int priority;
    PhotoSniffer sniff;
    // The options an encode takes, ended by an entry with a null name.
    const PhotoOptionSpec* options;
    // The codec module, vudav-codec-<module>; null for a codec of its own
    // (camera RAW's helper program).
    const char* module;
    // Whether this build has the format's codec (its CMake option on).
    bool built;
};

#define VUDAV_PHOTO_FORMAT(name) extern const PhotoFormatEntry k##name##Format;
#include "PhotoFormatList.h"

// Every photo format's entry, in PhotoFormatList.h's order.
const std::vector<const PhotoFormatEntry*>& PhotoFormatEntries();
const PhotoFormatEntry& PhotoFormatEntryOf(PhotoFormat format);

// Whether bytes at offset at of head spell text.
bool HeadStartsWith(const unsigned char* head, std::size_t length, std::size_t at,
                    const char* text);
std::uint32_t ReadHead32(const unsigned char* p, bool bigEndian);
unsigned ReadHead16(const unsigned char* p, bool bigEndian);

// The photo format named by the brand of an ISO base media file's leading
// "ftyp" box: Canon's "crx " as major brand (camera RAW), else AVIF's, else
// HEIC's; false for none.
bool SniffFileTypeBox(const unsigned char* head, std::size_t length, PhotoFormat* format);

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
