// Where the MCUs of a baseline scan without restart markers start, found
// on several threads: each thread walks the Huffman codes of its part of
// the coded data from a guessed MCU start, then on into the next part until
// it reaches an MCU start that the next thread's walk reached too, from
// where the two walks are one (Huffman codes fall back into step within a
// few MCUs). The walks keep the sums of the DC differences, so each MCU
// start comes with the DC predictions a decoder has there.
#pragma once

#include "JpegHuffman.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kMaxScanComponents = 4;

// How a scan codes its MCUs.
struct ScanShape
{
    struct Block
    {
        std::uint8_t dcTable;
        std::uint8_t acTable;
        std::uint8_t component; // index in the scan
    };
    std::vector<Block> blocks; // of one MCU, in order
    unsigned components = 0;
    std::uint64_t mcus = 0;
    HuffmanCode dc[4];
    HuffmanCode ac[4];
};

struct McuStart
{
    std::uint64_t bit = 0; // in the coded data without stuffed bytes
    std::int32_t dc[kMaxScanComponents] = {};
};

// The coded data from data[0] up to the first marker (at marker: a 0xFF
// not followed by the 0x00 stuffed after a coded 0xFF), without the stuffed
// bytes, followed by zero bytes that no walk reads past; false where the
// data hold no marker.
bool Unstuff(const unsigned char* data, std::size_t size, std::vector<std::uint8_t>& plain,
             std::size_t& marker);

// The bits of coded data plain holds.
std::uint64_t CodedBits(const std::vector<std::uint8_t>& plain);

// Below this many bits of coded data a part is walked by fewer threads.
constexpr std::uint64_t kMinPartBits = std::uint64_t{1} << 19;

// The starts of MCUs wanted (ascending, each below shape.mcus) in plain
// (as Unstuff leaves it), on up to threads threads, each part of
// minPartBits at least. False where the walks
// did not meet, where the data hold a code that no table has, or where
// they end before the MCUs do: the serial decoder then judges the file.
bool FindMcuStarts(const std::vector<std::uint8_t>& plain, const ScanShape& shape,
                   const std::vector<std::uint64_t>& wanted, unsigned threads,
                   std::vector<McuStart>& starts, std::uint64_t minPartBits = kMinPartBits);
