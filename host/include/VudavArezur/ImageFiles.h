// The vudavarezur host's image files as a library: PNG, JPEG, TIFF, WebP,
// HEIC, AVIF, JPEG XL and camera RAW files (ImageFileFormats() lists what a
// build reads and writes) read into bitmaps and written from them with the
// host's limits, its
// metadata handling (EXIF, XMP, IPTC, ICC, density kept from a loaded file
// to a saved one) and its atomic writes, from C++ or from a Lua state.
#pragma once

#include "BitmapBuffer.h"
#include "ImageInfo.h"
#include "VudavExport.h"

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The host's default limit on the pixels of one bitmap.
constexpr std::uint64_t kImageFilesDefaultMaxPixels = 64000000;

// A loaded file: its bitmap (format 3, bytes B, G, R, rows 4-byte aligned)
// and what the file held besides the pixels, which a file saved like it
// takes.
struct LoadedImage
{
    std::unique_ptr<BitmapBuffer> bitmap;
    ImageInfo info;
    // What the read had to reduce (16-bit samples, ...), one text each.
    std::vector<std::string> notices;
};

struct ImageLoadOptions
{
    // Files of more pixels are refused before any pixel memory is allocated.
    std::uint64_t maxPixels = kImageFilesDefaultMaxPixels;
    // Turn the pixels upright by the file's orientation.
    bool orient = false;
};

struct ImageSaveOptions
{
    // The loaded file whose metadata, alpha plane and settings the new file
    // takes; null for none.
    const ImageInfo* like = nullptr;
    // Write no metadata.
    bool strip = false;
    // JPEG quality 1 to 100; 0: the estimate of a JPEG like, else 90.
    int quality = 0;
    // JPEG chroma 444, 422 or 420; 0: a JPEG like's, else 4:4:4 from
    // quality 90 up and 4:2:0 below.
    int subsampling = 0;
    // PNG and TIFF compression 0 to 9; -1 for the default (3), which TIFF
    // strips take too.
    int compression = -1;
    // WebP, AVIF and JPEG XL effort in the format's range; -1 for its default.
    int effort = -1;
    // WebP and JPEG XL: exact pixels.
    bool lossless = false;
};

// Reads an image file of any format ImageFileFormats() reads, found from its
// first bytes. Throws a std::runtime_error whose text names the file.
VUDAV_IMAGEFILES_API LoadedImage LoadImageFile(const std::string& path,
                                               const ImageLoadOptions& options = {});

// Writes a format-3 (RGB) or format-5 (gray) bitmap in the format of the
// path's extension (any case), under a temporary name renamed onto the path once
// complete. Returns what the file could not hold; throws std::runtime_error.
VUDAV_IMAGEFILES_API std::vector<std::string> SaveImageFile(const BitmapBuffer& bitmap,
                                                            const std::string& path,
                                                            const ImageSaveOptions& options = {});

struct ImageScriptSettings
{
    // NewBitmap and LoadBitmap refuse bitmaps of more pixels.
    std::uint64_t maxPixels = kImageFilesDefaultMaxPixels;
    // The files' notices go to the log only, not to standard error.
    bool quiet = false;
};

// Makes a Lua state an image host: the registry's "LBitmap" metatable with
// its finaliser and methods, and the globals NewBitmap, LoadBitmap,
// SaveBitmap and GetAlpha, and the colour helpers SelectPixels, ApplyOffsets
// and ReportNote. Call it once, after luaL_openlibs and before
// loading plug-ins.
VUDAV_IMAGEFILES_API void RegisterImageFiles(lua_State* L,
                                             const ImageScriptSettings& settings = {});

struct ImageFileFormat
{
    // The name in messages: "PNG", "JPEG XL", "camera RAW".
    std::string name;
    // Lower-case, with their dot, the usual one first.
    std::vector<std::string> extensions;
    // Whether this build has the format's decoder and encoder, its codec
    // module loaded and its library with the codec.
    bool readable;
    bool writable;
};

// Every format the library knows, also those this build cannot read or
// write (their files are refused by name). Loads every codec module to
// find out, which loading and saving files does for their own format only.
VUDAV_IMAGEFILES_API std::vector<ImageFileFormat> ImageFileFormats();

// Whether LoadImageFile and SaveImageFile read and write files in this
// build (a build without the image libraries registers NewBitmap only).
VUDAV_IMAGEFILES_API bool ImageFilesSupported();

// Removes the temporary file of a save in progress, if any. Safe in a signal
// handler, for a program that ends from one.
VUDAV_IMAGEFILES_API void RemovePendingTemporary();
