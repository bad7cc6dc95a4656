// RGB WebP strips of a TIFF file decoded by libwebp straight into a
// bitmap's rows (B, G, R): libtiff would decode a strip read a row at a
// time into a buffer of the whole strip. Each strip's data is read whole;
// libtiff reads it so too.
#pragma once

#include "BitmapBuffer.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>

// The image: RGB, 8-bit, three interleaved samples, in strips. False on
// damaged data or a strip whose picture is not the size of its rows.
bool ReadWebpStrips(TIFF* tif, std::FILE* file, std::uint64_t fileSize, BitmapBuffer& bitmap,
                    unsigned char* rows);
