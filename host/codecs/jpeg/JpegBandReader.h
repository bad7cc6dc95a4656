// Decoding a baseline file with restart markers in bands of restart
// intervals on several threads, each band a file of its own for a
// decompressor of its own: the file's header with the band's height, the
// band's intervals with their RST markers numbered from 0, and EOI.
// Upsampled chroma looks one row across an MCU row's edge, so where the
// chroma has fewer rows a band is decoded with the whole intervals around
// it and their rows dropped: the pixels are those of one decompressor.
#pragma once

#include "JpegRestarts.h"

#include <cstddef>
#include <cstdint>

struct BandReadJob
{
    const unsigned char* file;
    const ScanLayout* layout;
    McuGrid grid;
    std::uint32_t width;
    std::uint32_t height;
    unsigned interval;
    // Upsampling takes chroma rows from the MCU rows above and below.
    bool verticalContext;
    long maxMemory;
};

// The bands a decoding would use; count < 2 where it stays serial (too few
// rows, or intervals so long that the rows decoded twice would cost more
// than the threads save).
BandPlan PlanReadBands(const BandReadJob& job, unsigned threads);

// Decodes into rows, B, G, R, stride bytes apart. False where a band
// failed: a damaged file, which the serial decoder then reports.
bool ReadJpegBands(const BandReadJob& job, const BandPlan& plan, unsigned threads,
                   unsigned char* rows, std::size_t stride);
