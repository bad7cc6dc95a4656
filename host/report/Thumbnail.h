// What a report page shows of a bitmap: its size, its channel means and
// histograms and a small copy, all from one pass over a regular grid of
// samples of the bitmap (every pixel of small images).
#pragma once

#include "ImageCodec.h"
#include "ReportRecord.h"

#include <cstdint>
#include <vector>

constexpr unsigned kThumbnailSide = 256;

struct BitmapSummary
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double means[3] = {}; // red, green, blue; a gray bitmap's level thrice
    std::uint32_t histogram[3][kHistogramBins] = {};
    BitmapPtr thumbnail; // format 3, the longest side at most maxSide
    // The thumbnail's alpha, one byte a pixel, rows of its width; empty
    // when the bitmap had none.
    std::vector<unsigned char> alpha;
};

// Summarises a format-3 (RGB) or format-5 (gray) bitmap; false for other
// formats. The thumbnail averages a grid of up to 4 x 2 samples (columns
// x rows) of the area each of its pixels covers, and so does its alpha
// from the bitmap's alpha plane (width x height bytes, rows top first)
// when there is one. Throws std::bad_alloc.
bool SummarizeBitmap(const BitmapBuffer& bitmap, unsigned maxSide, BitmapSummary& summary,
                     const unsigned char* alpha = nullptr);

// A larger copy for the report's large view: the summary's sizes,
// thumbnail and alpha (no means or histograms), each pixel the source
// pixel at its centre, which reads a row of the bitmap per row of the copy.
bool PreviewBitmap(const BitmapBuffer& bitmap, unsigned maxSide, BitmapSummary& preview,
                   const unsigned char* alpha = nullptr);
