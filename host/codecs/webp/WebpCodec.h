// WebP's codec (libwebp), behind DecodePhoto and EncodePhoto (PhotoCodecs.h)
// in the codec module vudav-codec-webp. The decoder leaves info.width and
// info.height to DecodePhoto.
#pragma once

#include "PhotoCodecs.h"

DecodedImage DecodeWebp(const std::vector<unsigned char>& data, const ImageLimits& limits,
                        bool withAlpha);
void EncodeWebp(const BitmapBuffer& bitmap, std::FILE* file, const PhotoSaveOptions& options,
                const ImageMetadata* metadata, const AlphaPlane* alpha);
