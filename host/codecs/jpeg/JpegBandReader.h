// Decoding a baseline file in bands of MCU rows on several threads, each
// band a file of its own for a decompressor of its own: the file's header
// with the band's height, the band's coded data, and EOI. With restart
// markers a band is whole restart intervals, their RST markers numbered
// from 0; without them, see JpegScanBandReader.h. Upsampled chroma looks
// one row across an MCU row's edge, so where the chroma has fewer rows a
// band is decoded with the MCU rows around it and their rows dropped: the
// pixels are those of one decompressor.
#pragma once

#include "JpegBandDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// Whether a file with this header (as jpeg_read_header leaves cinfo) is
// decoded in bands on threads: baseline or extended Huffman coding, one scan of all components, and
// at least two bands of minBandPixels or more.
bool CanReadInBands(const jpeg_decompress_struct& cinfo, unsigned threads,
                    std::uint64_t minBandPixels = kMinBandPixels);

// Decodes the file held whole in file (cinfo: its header read) into rows,
// B, G, R, stride bytes apart, the same pixels as one decompressor gives.
// False where it cannot be (see CanReadInBands), where its coded data are
// not laid out as its header says, or where a band failed (a damaged file,
// which the serial decoder then reports).
bool ReadJpegInBands(const jpeg_decompress_struct& cinfo, const std::vector<unsigned char>& file,
                     unsigned threads, unsigned char* rows, std::size_t stride,
                     std::uint64_t minBandPixels = kMinBandPixels);
