// HEIC's and AVIF's codec (libheif), behind DecodePhoto and EncodePhoto
// (PhotoCodecs.h) in the codec module vudav-codec-heif. The decoder leaves
// info.width and info.height to DecodePhoto.
#pragma once

#include "PhotoCodecs.h"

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
