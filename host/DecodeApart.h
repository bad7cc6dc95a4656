// Decoding apart: a decoder library that is not to be trusted with damaged
// files (libraw parses camera files with many unchecked offsets) runs where
// its faults cannot reach the host. The decoder hands its image to a sink
// as packed RGB; the host turns it into a format-3 bitmap.
#pragma once

#include "ImageCodec.h"

#include <cstdint>
#include <functional>

// Takes a decoder's image: width x height pixels of 3 bytes, red first,
// rows without padding.
using PackedRgbSink =
    std::function<void(std::uint32_t width, std::uint32_t height, const unsigned char* rgb)>;

// Runs decode, which gives its image to the sink once, and returns that
// image as a bitmap within the limits. Off Windows decode runs in a child
// process that may compute and use memory but open, read or write nothing
// else: a crash, memory fault or exploit in it only fails this
// decode with ImageError, and an ImageError or std::bad_alloc it throws
// comes back as the same. On Windows decode runs in this process.
BitmapPtr DecodeApart(const std::function<void(const PackedRgbSink&)>& decode,
                      const ImageLimits& limits);
