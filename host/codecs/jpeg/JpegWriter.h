// The JPEG encoder's use of libjpeg: the bitmap coded by one compressor
// or, where the file has restart intervals, the image is large and threads
// are to spare, in bands of MCU rows, each coded by a compressor of its own
// with the same settings and tables on a thread of its own, and joined
// into the bytes one compressor writes.
#pragma once

#include "ImageCodec.h"
#include "JpegRestarts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A marker to write after the headers: APPn or COM and its payload, or
// kIccMarker for the ICC profile in as many APP2 segments as it needs.
constexpr int kIccMarker = -1;

struct Marker
{
    int code;
    const std::string* data;
};

struct JpegWriteJob
{
    const BitmapBuffer* bitmap;
    const EncodeSettings* settings;
    const unsigned char* rows;
    const Marker* markers;
    std::size_t markerCount;
};

// The restart interval in MCUs of a new file: the settings' rows or MCUs
// (from the file saved like), else one MCU row for an image of 2 x
// kMinBandPixels or more that is not progressive, else none.
unsigned RestartInterval(const BitmapBuffer& bitmap, const EncodeSettings& settings);

// Writes the file with that restart interval, on up to threads threads in
// bands of minBandPixels or more; the bytes are the same for any number.
// Throws ImageError.
void WriteJpeg(const JpegWriteJob& job, unsigned threads, std::FILE* file,
               std::uint64_t minBandPixels = kMinBandPixels);
