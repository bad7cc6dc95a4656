// Image files by name: the format of a file to read is found from its first
// bytes, the format of a file to write from its extension, in any case,
// both through the formats of FileFormats.h. Failures throw ImageError
// naming the file.
#pragma once

#include "ImageCodec.h"

#include <functional>
#include <string>

constexpr int kDefaultJpegQuality = 90;

struct SaveOptions
{
    // The loaded file whose metadata, alpha and settings the new file takes;
    // null for none.
    const ImageInfo* like = nullptr;
    // Write no metadata.
    bool strip = false;
    // JPEG quality 1 to 100; 0: the estimate of a JPEG like, else 90.
    int quality = 0;
    // JPEG chroma: 444, 422 or 420; 0: a JPEG like's, else 4:4:4 from
    // quality 90 up and 4:2:0 below.
    int subsampling = 0;
    // PNG and TIFF compression 0 to 9 (see PngWriteSettings); -1 for
    // kDefaultCompression, which TIFF strips take too.
    int compression = -1;
    // WebP, AVIF and JPEG XL effort in the format's range; -1 for its default.
    int effort = -1;
    // WebP and JPEG XL: exact pixels.
    bool lossless = false;
    // Asked now and then during the photo formats' long encodes, from any
    // thread; true ends the save with the error "canceled". Empty: never.
    std::function<bool()> canceled;
};

DecodedImage ReadImageFile(const std::string& path, const ImageLimits& limits,
                           ImageNotices& notices);

void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, const SaveOptions& options,
                    ImageNotices& notices);

// How an encoder writes bitmap: the metadata, alpha plane and settings of
// the file it is saved like, and the options. resized receives a copy of
// the metadata whose EXIF pixel dimensions are the bitmap's, when they
// differ from the file's.
EncodeSettings SettleEncoding(const BitmapBuffer& bitmap, const SaveOptions& options,
                              ImageMetadata& resized, ImageNotices& notices);

// Turns the pixels and the alpha plane the way the orientation says, so
// that they show upright with orientation 1.
void ApplyOrientation(DecodedImage& image, const ImageLimits& limits);

// Each notice on standard error as "vudavarezur: 'path': text" unless
// quiet, and as a log record at INFO.
void ReportNotices(const std::string& path, const ImageNotices& notices, bool quiet);
