// Image files by name: the format of a file to read is found from its first
// bytes, the format of a file to write from its extension (.png, .jpg,
// .jpeg, in any case). Failures throw ImageError naming the file.
#pragma once

#include "ImageCodec.h"

#include <string>

BitmapPtr ReadImageFile(const std::string& path, const ImageLimits& limits);

// quality is used for JPEG only (1 to 100).
void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, int quality);
