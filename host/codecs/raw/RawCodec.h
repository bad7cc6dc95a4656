// Camera RAW's decoder behind DecodePhoto (PhotoCodecs.h): libraw in the
// helper program vudav-develop-raw. It leaves info.width and info.height to
// DecodePhoto.
#pragma once

#include "PhotoCodecs.h"

// Without alpha; metadata it cannot read and damaged sensor data it
// developed past are noticed.
DecodedImage DecodeRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                       ImageNotices& notices);
