// The colour kernels per instruction set, and the one that runs.
//
// Every target computes exactly what the scalar reference computes; they
// differ only in speed. A target is picked once, on first use: the
// widest one the CPU runs, or the scalar reference when the environment
// variable KAV_FORCE_SCALAR is 1 or the build option KAV_FORCE_SCALAR is on.
#pragma once

#include "PixelLayout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav
{
// applyRows writes strips of at least this many bytes with non-temporal stores.
// The script functions cut images into some 50 strips, so such strips come
// from images of 12 MiB and more, whose source and output together outgrow
// the caches; stored the ordinary way, every output line would first be
// read from memory. Measured: 4000x3000 RGB in 60-row strips (720 KiB)
// goes 1.5 times as fast with them.
constexpr std::size_t kStreamingStripBytes = std::size_t(256) << 10;

struct KernelTarget
{
    const char* name;

    // ApplyRowsScalar's contract: rows of stride bytes from source to
    // destination, every whole pixel of a row with the pattern added.
    void (*applyRows)(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                      std::uint32_t stride, const ApplyPattern& pattern);

    // Adds the channel bytes of the first pixels pixels of each of rows rows
    // (stride bytes apart, starting at first) to sums[0..2].
    void (*sumRows)(const std::uint8_t* first, std::uint32_t rows, std::uint32_t stride,
                    std::uint32_t pixels, const PixelLayout& layout, std::uint64_t sums[3]);

    // Copies rows * stride bytes from source to destination and writes the
    // channel sums of the first pixels pixels of row r to rowSums[3r..3r+2].
    // A null destination copies nothing: only the sums are written.
    void (*copySumRows)(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                        std::uint32_t stride, std::uint32_t pixels, const PixelLayout& layout,
                        std::uint64_t* rowSums);
};

const KernelTarget& ScalarTarget();

// Null when this build has no such code (not x86-64, or no compiler
// support). They do not test the CPU.
const KernelTarget* Sse2Target();
const KernelTarget* Avx2Target();

// The scalar reference first, then every vector target this CPU runs.
std::vector<const KernelTarget*> RunnableTargets();

// The target in use, chosen on the first call.
const KernelTarget& ActiveTarget();
} // namespace kav
