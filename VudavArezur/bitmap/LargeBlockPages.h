// How the pages of a large block of rows come into memory.
#pragma once

#include <cstddef>

// Blocks this large (32 MiB) are fresh zero mappings from calloc; smaller
// ones are left as the heap gives them.
constexpr std::size_t kLargeBlockFrom = std::size_t{32} << 20;

// For a block of kLargeBlockFrom bytes or more, just allocated and zero:
// asks for huge pages where the system has them (Linux), and with two
// threads or more faults its pages in now, shared among that many threads.
void PrepareLargeBlock(unsigned char* block, std::size_t size, unsigned threads);
