// The coded data of a band of MCU rows cut from a scan without restart
// markers, for a decoder of its own. A decoder starts with DC predictions
// of zero and reads codes from a byte's first bit, so a band that starts
// inside the scan is led in by one MCU row of its own: DC differences that
// bring each component's prediction to where the scan has it at the band's
// start, in codes the file's tables have, and so many bits that the band's
// first bit falls where it lies in its byte. The decoder drops that row.
#pragma once

#include "JpegMcuIndex.h"

#include <cstdint>
#include <vector>

// Appends to out the coded data of MCUs from from up to the bit end of
// plain (as Unstuff leaves it), stuffed: led in by an MCU row of mcusPerRow
// MCUs unless from is the scan's start (bit 0), the bits after end in its
// last byte set. False where the tables lack the codes a lead-in needs.
bool AppendBandData(const ScanShape& shape, std::uint32_t mcusPerRow, const McuStart& from,
                    std::uint64_t end, const PlainData& plain, std::vector<unsigned char>& out);
