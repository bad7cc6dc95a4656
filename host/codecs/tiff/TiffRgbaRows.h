// TIFF layouts that libtiff's RGBA reader converts (palette, YCbCr, CMYK,
// 1 to 4 bits, separate planes, tiles), read into a bitmap's rows in stored
// order, a band of rows at a time. Strips are decoded once each, in order,
// and their rows handed to the reader's conversion routines, so that no
// buffer of the image's size exists besides the bitmap.
#pragma once

#include "BitmapBuffer.h"
#include "TiffPlaneRows.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <functional>

// openAgain gives another handle on the same file: separate planes read a
// row at a time each need their own. checkBand runs after each band is
// decoded and may throw to stop. Returns false on damaged data; throws
// ImageError for a layout the reader does not convert.
bool ReadRgbaRows(TIFF* tif, std::FILE* file, std::uint64_t fileSize,
                  const std::function<TiffHandle()>& openAgain,
                  const std::function<void()>& checkBand, BitmapBuffer& bitmap,
                  unsigned char* rows);
