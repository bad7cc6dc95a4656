/*
 * Adds up three channels over a run of pixels and adds the totals to what sums already holds, so
 * callers can continue over several runs but must zero sums before the first.
 */
#include "ChannelSums.h"

namespace kav
{
void SumChannelsScalar(const std::uint8_t* pixels, std::uint32_t count, const PixelLayout& layout,
                       std::uint64_t sums[3])
{
    const std::uint32_t b = layout.bytesPerPixel;
    const std::uint32_t c0 = layout.channelByte[0];
    const std::uint32_t c1 = layout.channelByte[1];
    const std::uint32_t c2 = layout.channelByte[2];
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
} // namespace kav
