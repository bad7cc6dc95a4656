// Where the MCUs of a baseline scan start and end, found by walking its
// Huffman codes without decoding coefficients. Without restart markers the
// walk is shared among threads: each walks the codes of its part of the
// coded data from a guessed MCU start, then on into the next part until it
// reaches an MCU start that the next thread's walk reached too, from where
// the two walks are one (Huffman codes fall back into step within a few
// MCUs). The walks keep the sums of the DC differences, so each MCU start
// comes with the DC predictions a decoder has there. With restart markers
// each interval is walked to its marker.
#pragma once

#include "JpegHuffman.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Coded data without the 0x00 stuffed after each coded 0xFF, followed by
// zero bytes that no walk reads past.
struct PlainData
{
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0; // without the zero bytes after
};

// Below this many bytes of coded data a part is unstuffed by fewer threads.
constexpr std::size_t kMinUnstuffPart = std::size_t{1} << 20;

// The coded data from data[0] up to the first marker (at marker: a 0xFF
// not followed by a stuffed 0x00), unstuffed on up to threads threads,
// each part of minPartBytes at least; false where the data hold no marker.
bool Unstuff(const unsigned char* data, std::size_t size, unsigned threads, PlainData& plain,
             std::size_t& marker, std::size_t minPartBytes = kMinUnstuffPart);

// The coded data of whole restart intervals (data[0] the first one's first
// byte, size up to the marker after the last) unstuffed, with where each
// starts in them (an RST marker ends each but the last); false at any other
// marker.
bool UnstuffIntervals(const unsigned char* data, std::size_t size, PlainData& plain,
                      std::vector<std::size_t>& starts);

// Whether the MCUs of each interval of plain (as UnstuffIntervals leaves
// it; interval MCUs each, mcus in all) are there, with no code that no
// table has, and end in the interval's last byte. Where an interval holds a
// byte more, its codes are damaged: the decoder of one piece says
// "extraneous bytes before marker", one that has read ahead over those
// bytes may say nothing.
bool IntervalsFillTheirData(const ScanShape& shape, const PlainData& plain,
                            const std::vector<std::size_t>& starts, unsigned interval,
                            std::uint64_t mcus);

// The bits of coded data plain holds.
std::uint64_t CodedBits(const PlainData& plain);

// Below this many bits of coded data a part is walked by fewer threads.
constexpr std::uint64_t kMinPartBits = std::uint64_t{1} << 19;

// The starts of MCUs wanted (ascending, each below shape.mcus, or
// shape.mcus for the end of the last, which may lie past the data's end
// where they end early) in plain
// (as Unstuff leaves it), on up to threads threads, each part of
// minPartBits at least. False where the walks
// did not meet, where the data hold a code that no table has, or where
// they end before the MCUs do: the serial decoder then judges the file.
bool FindMcuStarts(const PlainData& plain, const ScanShape& shape,
                   const std::vector<std::uint64_t>& wanted, unsigned threads,
                   std::vector<McuStart>& starts, std::uint64_t minPartBits = kMinPartBits);
