// Storage of CImageColor's row buffer.
//
// Large buffers (on Linux) come straight from the system as mappings that
// may use huge pages: a fresh buffer is written once, row by row, and with
// small pages that first touch costs more than the copy itself. Smaller
// buffers come from the heap.
#pragma once

#include <cstddef>

namespace kav
{
// Null when the storage cannot be had. Contents are undefined.
unsigned char* AllocateRowBuffer(std::size_t bytes);

// Releases a block from AllocateRowBuffer; null is allowed.
void FreeRowBuffer(unsigned char* buffer);
} // namespace kav
