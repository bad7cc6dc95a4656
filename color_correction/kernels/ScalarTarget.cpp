// The scalar reference kernels as a target.
#include "ChannelSums.h"
#include "KernelTargets.h"

#include <cstring>

namespace kav
{
namespace
{
// Totals run on over the rows: nothing here clears sums, so the caller sets their starting values.
void SumRowsScalar(const std::uint8_t* first, std::uint32_t rows, std::uint32_t stride,
                   std::uint32_t pixels, const PixelLayout& layout, std::uint64_t sums[3])
{
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        SumChannelsScalar(first + std::size_t(r) * stride, pixels, layout, sums);
    }
}

// Writes three sums per row, so rowSums needs room for rows * 3 values; a null destination gives
// the sums without a copy.
void CopySumRowsScalar(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                       std::uint32_t stride, std::uint32_t pixels, const PixelLayout& layout,
                       std::uint64_t* rowSums)
{
    if (rows == 0)
    {
        return;
    }
    if (destination != nullptr)
    {
        // Copies whole strides, bytes past the last pixel included; the two blocks must not
        // overlap.
        std::memcpy(destination, source, std::size_t(rows) * stride);
    }
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        // Row 2 starts at rowSums[6]; widening first keeps the product from wrapping at 32 bits.
        std::uint64_t* sums = rowSums + std::size_t(r) * 3;
        sums[0] = sums[1] = sums[2] = 0;
        SumChannelsScalar(source + std::size_t(r) * stride, pixels, layout, sums);
    }
}

const KernelTarget kScalar{"scalar", ApplyRowsScalar, SumRowsScalar, CopySumRowsScalar};
} // namespace

const KernelTarget& ScalarTarget()
{
    return kScalar;
}
} // namespace kav
