// Image files by name: the format of a file to read is found from its first
// bytes, the format of a file to write from its extension (.png, .jpg,
// .jpeg, in any case). Failures throw ImageError naming the file.
#pragma once

#include "ImageCodec.h"
#include "PhotoCodecs.h"

#include <string>

BitmapPtr ReadImageFile(const std::string& path, const ImageLimits& limits);

// quality is used for JPEG only (1 to 100).
void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, int quality);

// With the options of SaveBitmap's table: quality (JPEG and the photo
// formats), and for the photo formats effort and lossless.
void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path,
                    const PhotoSaveOptions& options);

// The path's extension with its dot, in lower case; empty when it has none.
std::string LowerCaseExtension(const std::string& path);
