// Restart intervals of baseline JPEG files, for coding an image in bands of
// MCU rows on several threads. Each band is a whole number of restart
// intervals and starts an interval at an MCU row, so it is coded alone
// (the DC predictions start afresh at every interval); the bands' entropy-
// coded data are joined with RST markers numbered on modulo 8. Coded data
// stuff a 0x00 after every 0xFF byte, so each 0xFF 0xD0-0xD7 in them is a
// marker, safe to renumber.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A scan's MCUs: per row, rows, and pixel rows of an MCU row.
struct McuGrid
{
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint32_t height = 0;
};

// Bands of whole MCU rows, each starting a restart interval.
struct BandPlan
{
    // The fewest MCU rows that hold whole intervals.
    std::uint32_t unitRows = 0;
    // MCU rows of a band (the last may have fewer), a multiple of unitRows.
    std::uint32_t bandRows = 0;
    std::uint32_t count = 0;
};

// Below this many pixels an image is coded and decoded in one piece and,
// unless it asks for them, written without restart markers.
constexpr std::uint64_t kMinBandPixels = std::uint64_t{1} << 18;

// Bands for an image of pixelWidth and grid with restarts every interval
// MCUs and threads to code them: about three a thread (so that a slow one
// holds up little), of minBandPixels at least. count < 2 where the image
// stays in one piece.
BandPlan PlanBands(const McuGrid& grid, std::uint32_t pixelWidth, unsigned interval,
                   unsigned threads, std::uint64_t minBandPixels = kMinBandPixels);

// Where the parts of a file of one baseline scan lie.
struct ScanLayout
{
    std::size_t heightAt = 0;  // the frame header's 2-byte image height
    std::size_t dataStart = 0; // the first byte after the scan header
    std::size_t dataEnd = 0;   // the EOI marker after the coded data
    // The RST markers in the coded data, in order.
    std::vector<std::size_t> restarts;

    std::size_t IntervalStart(std::size_t i) const
    {
        return i == 0 ? dataStart : restarts[i - 1] + 2;
    }
    std::size_t IntervalEnd(std::size_t i) const
    {
        return i < restarts.size() ? restarts[i] : dataEnd;
    }
};

// The header of a file: SOI, segments, one baseline or extended Huffman
// frame, the scan header. False for anything else.
bool FindHeader(const unsigned char* data, std::size_t size, ScanLayout& layout);

// The whole layout of a file held whole: the header, then coded data with
// RST0, RST1, ... in turn and EOI. False for anything else (another scan,
// a DNL marker, markers out of turn, a truncated file), which the serial
// decoder judges.
bool FindScanLayout(const unsigned char* data, std::size_t size, ScanLayout& layout);

// Gives the RST markers in coded data the numbers next, next + 1, ...
// (modulo 8); returns the number after the last.
unsigned RenumberRestarts(unsigned char* data, std::size_t size, unsigned next);

// Writes height at the frame header's height field.
void PutHeight(unsigned char* at, std::uint32_t height);

// A band's work: band i with a scratch buffer of its thread; false, with a
// message, where it failed.
using BandWork = std::function<bool(std::uint32_t, std::vector<unsigned char>&, std::string&)>;

// Runs work for bands 0 to count - 1 on up to threads threads, the calling
// one among them, and no further bands once one failed. False where one
// failed (failure: its message) or threw.
bool RunBands(std::uint32_t count, unsigned threads, const BandWork& work, std::string& failure);
