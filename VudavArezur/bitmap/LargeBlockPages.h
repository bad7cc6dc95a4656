// How the pages of a large block of rows come into memory.
#pragma once

#include <cstddef>

// Blocks this large (32 MiB) are fresh zero mappings from calloc; smaller
// ones are left as the heap gives them.
constexpr std::size_t kLargeBlockFrom = std::size_t{32} << 20;

// Whether a virtio balloon's feature bits, as its sysfs "features" file
// gives them (one '0' or '1' per bit, bit 0 first), include free page
// reporting.
bool BalloonReportsFreePages(const char* features);

// For a block of kLargeBlockFrom bytes or more, just allocated and zero:
// asks for huge pages where the system has them and they pay (Linux), and with two
// threads or more faults its pages in now, shared among that many threads.
void PrepareLargeBlock(unsigned char* block, std::size_t size, unsigned threads);
