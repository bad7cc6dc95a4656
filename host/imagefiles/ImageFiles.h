// Image files by name: the format of a file to read is found from its first
// bytes, the format of a file to write from its extension, in any case,
// both through the formats of FileFormats.h. Failures throw ImageError
// naming the file.
#pragma once

#include "ImageCodec.h"
#include "VudavArezur/ImageFiles.h"

#include <functional>
#include <string>

constexpr int kDefaultJpegQuality = 90;

// SaveImageFile's options (VudavArezur/ImageFiles.h), and a way to cancel.
struct SaveOptions : ImageSaveOptions
{
    // Asked now and then during the photo formats' long encodes, from any
    // thread; true ends the save with the error "canceled". Empty: never.
    std::function<bool()> canceled;
};

// The lower-case extension of path with its dot (".jpg"); "" for none.
std::string Extension(const std::string& path);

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
