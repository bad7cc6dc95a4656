// The whole-image coefficient arrays of progressive (and other multi-scan)
// JPEG files, kept by the host instead of libjpeg's memory manager, whose
// virtual block array methods it replaces.
//
// A progressive file is held as DCT coefficients until its last scan, as
// any scan may refine any block: 2 bytes for each of the 64 coefficients of
// every 8 x 8 block, 6 bytes a pixel for 4:4:4 against the bitmap's 3.
// Most quantised coefficients are zero, so when packed is set each block
// row is kept as a mask of its non-zero coefficients and their values (a
// 24 MP photo's 137 MiB become about 26), unpacked into a window of rows
// while libjpeg works on them. Either way rows take memory only once
// written, and the output pass, which walks down the rows once, gives back
// the rows above it.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

struct CoefficientArray;

struct CoefficientStore
{
    bool packed = false;
    // Arrays together beyond this are refused, as libjpeg refuses what
    // exceeds its max_memory_to_use without a backing store.
    std::size_t limitBytes = 0;
    std::size_t requestedBytes = 0;
    CoefficientArray* arrays[MAX_COMPONENTS] = {};
    int count = 0;
};

// Puts the store behind cinfo's virtual block arrays; cinfo->client_data
// must point at it while the decoder lives.
void UseCoefficientStore(j_decompress_ptr cinfo);

// Frees the store's arrays.
void FreeCoefficientStore(CoefficientStore& store);
