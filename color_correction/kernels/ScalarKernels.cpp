// The scalar reference kernels, and the target made of them.
#include "ScalarKernels.h"

#include "KernelTargets.h"

#include <cstring>

namespace kav
{
void ApplyRowsScalar(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                     std::uint32_t stride, const ApplyPattern& pattern)
{
    const std::uint32_t b = pattern.bytesPerPixel;
    // Derived from the stride, not from an image width, which the kernel does not know: padding
    // that fills whole pixels gets the offsets too.
    const std::uint32_t pixelBytes = stride / b * b;
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        const std::uint8_t* in = source + static_cast<std::size_t>(r) * stride;
        std::uint8_t* out = destination + static_cast<std::size_t>(r) * stride;
        for (std::uint32_t p = 0; p < pixelBytes; p += b)
        {
            for (std::uint32_t k = 0; k < b; ++k)
            {
                // Signed 32-bit arithmetic lets the sum leave the byte range before it is clamped:
                // 250 + 20 = 270 is stored as 255, and 10 - 30 = -20 as 0.
                const std::int32_t sum = in[p + k] + pattern.byteOffset[k];
                out[p + k] = static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
            }
        }
        std::memcpy(out + pixelBytes, in + pixelBytes, stride - pixelBytes);
    }
}

void SumChannelsScalar(const std::uint8_t* pixels, std::uint32_t count, const PixelLayout& layout,
                       std::uint64_t sums[3])
{
    const std::uint32_t b = layout.bytesPerPixel;
    const std::uint32_t c0 = layout.channelByte[0];
    const std::uint32_t c1 = layout.channelByte[1];
    const std::uint32_t c2 = layout.channelByte[2];
    // 64 bits cannot overflow here: even 2^32 pixels of 255 stay below 2^40.
    std::uint64_t s0 = 0, s1 = 0, s2 = 0;
    for (std::uint32_t i = 0; i < count; ++i, pixels += b)
    {
        s0 += pixels[c0];
        s1 += pixels[c1];
        s2 += pixels[c2];
    }
    sums[0] += s0;
    sums[1] += s1;
    sums[2] += s2;
}

namespace
{
void SumRowsScalar(const std::uint8_t* first, std::uint32_t rows, std::uint32_t stride,
                   std::uint32_t pixels, const PixelLayout& layout, std::uint64_t sums[3])
{
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        // Only the first pixels of each row are read, so row padding never enters the sums; all
        // rows accumulate into the same three totals.
        SumChannelsScalar(first + std::size_t(r) * stride, pixels, layout, sums);
    }
}

void CopySumRowsScalar(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                       std::uint32_t stride, std::uint32_t pixels, const PixelLayout& layout,
                       std::uint64_t* rowSums)
{
    // Returns before any pointer is used, since memcpy must not be given a null source even for
    // zero bytes.
    if (rows == 0)
    {
        return;
    }
    if (destination != nullptr)
    {
        // One copy takes the whole strip, padding included; the two ranges must not overlap.
        std::memcpy(destination, source, std::size_t(rows) * stride);
    }
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        std::uint64_t* sums = rowSums + std::size_t(r) * 3;
        // Each row starts from zero, so old contents of rowSums are overwritten, whereas
        // SumRowsScalar adds to its sums. Row 2, for example, fills entries 6 to 8.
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
