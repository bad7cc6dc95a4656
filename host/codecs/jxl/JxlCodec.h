// JPEG XL's codec (libjxl), behind DecodePhoto and EncodePhoto
// (PhotoCodecs.h) in the codec module vudav-codec-jxl. The decoder leaves
// info.width and info.height to DecodePhoto.
#pragma once

#include "PhotoCodecs.h"

DecodedImage DecodeJxl(const std::vector<unsigned char>& data, const ImageLimits& limits,
                       bool withAlpha);
void EncodeJxl(const BitmapBuffer& bitmap, std::FILE* file, const PhotoSaveOptions& options,
               const ImageMetadata* metadata, const AlphaPlane* alpha);
