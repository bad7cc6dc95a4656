// PNG row filters (filter method 0) for the writer.
#pragma once

#include <cstddef>

enum class PngFilter : unsigned char
{
    None = 0,
    Sub = 1,
    Up = 2,
    Average = 3,
    Paeth = 4,
};

// Writes the filter type byte and the filtered row to out (bytes + 1
// bytes). prior is the previous raw row, or all zeroes for the first row.
void FilterPngRow(PngFilter filter, const unsigned char* raw, const unsigned char* prior,
                  std::size_t bytes, std::size_t bpp, unsigned char* out);

// Tries every filter and keeps the one whose output has the smallest sum of
// absolute values (bytes taken as signed), libpng's heuristic. scratch holds
// bytes + 1 bytes.
void FilterPngRowAdaptive(const unsigned char* raw, const unsigned char* prior, std::size_t bytes,
                          std::size_t bpp, unsigned char* out, unsigned char* scratch);
