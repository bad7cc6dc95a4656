// One band of a baseline file decoded by a decompressor of its own: the
// band is a file of its own (the file's header with the band's height, its
// coded data, EOI), decoded from its first pixel row, and the rows it
// keeps are written in place in the whole image.
#pragma once

#include "JpegMcuIndex.h"
#include "JpegRestarts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>

// What every band of a file shares.
struct BandReadJob
{
    McuGrid grid;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Upsampling takes chroma rows from the MCU rows above and below.
    bool verticalContext = false;
    long maxMemory = 0;
};

// The MCUs of the file's frame, as a scan of all its components has them.
McuGrid GridOf(const jpeg_decompress_struct& cinfo);

BandReadJob JobOf(const jpeg_decompress_struct& cinfo);

// How the scan of cinfo (its header read, its decompression started) codes
// its MCUs; false where a table is missing or no valid code.
bool ShapeOf(const jpeg_decompress_struct& cinfo, ScanShape& shape);

// The MCU rows of band i of plan: those it keeps and those it decodes (one
// unit of plan more each side where upsampling looks across).
struct BandSpan
{
    std::uint32_t keepFirst;
    std::uint32_t keepEnd;
    std::uint32_t first;
    std::uint32_t end;
};

BandSpan SpanOf(const BandReadJob& job, const BandPlan& plan, std::uint32_t i);

// Decodes file, a band whose pixel row skipRows holds the span's first
// decoded MCU row, into rows (B, G, R, stride bytes apart, the whole
// image's) keeping the span's kept rows; false with message where it
// failed.
bool DecodeBandFile(const BandReadJob& job, const std::vector<unsigned char>& file,
                    const BandSpan& span, std::uint32_t skipRows, unsigned char* rows,
                    std::size_t stride, std::vector<unsigned char>& scratch, std::string& message);

// The file's header up to its scan's coded data with height as its image
// height.
void PutBandHeader(const unsigned char* file, const ScanLayout& layout, std::uint32_t height,
                   std::vector<unsigned char>& out);

// The height of the span's decoded rows.
std::uint32_t DecodedHeight(const BandReadJob& job, const BandSpan& span);
