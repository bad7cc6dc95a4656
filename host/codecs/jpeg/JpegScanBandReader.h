// Decoding a baseline file without restart markers in bands of MCU rows on
// several threads: the starts of the bands' MCU rows are found by walking
// the coded data's Huffman codes on threads (see FindMcuStarts), and each
// band becomes a file of its own, its coded data led in by an MCU row that
// sets the DC predictions (see AppendBandData) whose rows are dropped.
#pragma once

#include "JpegBandDecoder.h"

#include <cstddef>
#include <vector>

#include <jpeglib.h>

// Decodes file (cinfo: its header read, its decompression started; header:
// where FindHeader found its parts) in the bands of plan into rows; false
// where its MCU starts were not found, the tables lack the codes a lead-in
// needs, or a band failed.
bool ReadWithoutRestarts(const jpeg_decompress_struct& cinfo,
                         const std::vector<unsigned char>& file, const ScanLayout& header,
                         const BandReadJob& job, const BandPlan& plan, unsigned threads,
                         unsigned char* rows, std::size_t stride);
