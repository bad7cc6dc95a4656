/*
 * Reduces a bitmap to a small RGB thumbnail, a histogram per channel and the channel means, in one
 * pass over a sample of its pixels. The source is cut into one rectangle per thumbnail pixel, and
 * up to 4 x 4 positions in each are averaged. Column positions are worked out once and reused for
 * every row, while row positions are found per thumbnail row. The histogram and the means count
 * the same samples as the thumbnail, so for a large image they are estimates.
 */
#include "Thumbnail.h"

#include <algorithm>
#include <vector>

namespace
{
// Samples per side of each thumbnail pixel's area: 4 x 4 keeps thumbnails
// free of aliasing while reading about a quarter of a large photo's rows.
constexpr std::uint32_t kSamplesPerSide = 4;

// The positions sampled of the source span [begin, end): all of them when
// few, else kSamplesPerSide spread evenly.
void SamplePositions(std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& out)
{
    const std::uint32_t span = end - begin;
    if (span <= kSamplesPerSide)
    {
        for (std::uint32_t p = begin; p < end; ++p)
        {
            out.push_back(p);
        }
        return;
    }
    for (std::uint32_t k = 0; k < kSamplesPerSide; ++k)
    {
        // Takes the middle of each of four equal parts. A span of 10 from 0 gives 10/8, 30/8, 50/8
        // and 70/8, that is 1, 3, 6 and 8. The 64-bit product cannot overflow.
        out.push_back(begin + static_cast<std::uint32_t>((std::uint64_t{2} * k + 1) * span /
                                                         (2 * kSamplesPerSide)));
    }
}

// Where a thumbnail of side `side` of a source side `length` starts its i-th pixel.
std::uint32_t SpanStart(std::uint32_t i, std::uint32_t length, std::uint32_t side)
{
    // Each span ends where the next one starts, so no source pixel is left out or shared: length
    // 10 and side 3 give 0, 3, 6 and 10. As side is never above length, no span is empty.
    return static_cast<std::uint32_t>(std::uint64_t{i} * length / side);
}

// Scales by the longer side, rounding to nearest, and never enlarges. With 4000 x 3000 and a
// maximum of 256 the short side becomes 770000 / 4000 = 192. A 10000 x 10 strip would round to 0,
// hence the minimum of 1.
std::uint32_t ScaledSide(std::uint32_t side, std::uint32_t longest, unsigned maxSide)
{
    if (longest <= maxSide)
    {
        return side;
    }
    const std::uint64_t scaled = (std::uint64_t{side} * maxSide + longest / 2) / longest;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, scaled));
}
} // namespace

bool SummarizeBitmap(const BitmapBuffer& bitmap, unsigned maxSide, BitmapSummary& summary)
{
    const bool rgb = bitmap.format == IMAGE_FORMAT_RGB24;
    // Other formats and empty bitmaps are turned down before summary is touched; an empty one
    // would also lead to a division by zero.
    if ((!rgb && bitmap.format != IMAGE_FORMAT_GRAY8) || bitmap.width == 0 || bitmap.height == 0)
    {
        return false;
    }
    const std::uint32_t longest = std::max(bitmap.width, bitmap.height);
    const std::uint32_t thumbWidth = ScaledSide(bitmap.width, longest, maxSide);
    const std::uint32_t thumbHeight = ScaledSide(bitmap.height, longest, maxSide);
    BitmapPtr thumbnail = NewRgbBitmap(thumbWidth, thumbHeight);

    // Every thumbnail column's sampled source columns, as byte offsets.
    std::vector<std::uint32_t> columns;
    // Column tx owns the entries from columnStart[tx] up to columnStart[tx + 1], so the list needs
    // one more element than there are columns.
    std::vector<std::size_t> columnStart{0};
    for (std::uint32_t tx = 0; tx < thumbWidth; ++tx)
    {
        SamplePositions(SpanStart(tx, bitmap.width, thumbWidth),
                        SpanStart(tx + 1, bitmap.width, thumbWidth), columns);
        columnStart.push_back(columns.size());
    }
    const std::uint32_t pixelBytes = rgb ? 3 : 1;
    for (std::uint32_t& column : columns)
    {
        column *= pixelBytes;
    }

    std::uint64_t sums[3] = {};
    std::uint64_t samples = 0;
    std::vector<std::uint32_t> rows;
    // Sums of B, G and R per thumbnail pixel for the current row. At most 16 samples of 255 make
    // 4080, far within 32 bits.
    std::vector<std::uint32_t> accumulator(std::size_t{thumbWidth} * 3);
    const unsigned char* pixels = bitmap.Lock(0, bitmap.height);
    if (pixels == nullptr)
    {
        return false;
    }
    unsigned char* out = thumbnail->Lock(0, thumbHeight);
    for (std::uint32_t ty = 0; ty < thumbHeight; ++ty)
    {
        rows.clear();
        SamplePositions(SpanStart(ty, bitmap.height, thumbHeight),
                        SpanStart(ty + 1, bitmap.height, thumbHeight), rows);
        std::fill(accumulator.begin(), accumulator.end(), 0);
        for (std::uint32_t y : rows)
        {
            const unsigned char* row = pixels + std::size_t{bitmap.bytesPerRow} * y;
            for (std::uint32_t tx = 0; tx < thumbWidth; ++tx)
            {
                std::uint32_t* acc = &accumulator[std::size_t{tx} * 3];
                for (std::size_t c = columnStart[tx]; c < columnStart[tx + 1]; ++c)
                {
                    const unsigned char* p = row + columns[c];
                    // Bytes B, G, R of an RGB bitmap; a gray byte stands for all three.
                    const unsigned blue = p[0];
                    const unsigned green = rgb ? p[1] : blue;
                    const unsigned red = rgb ? p[2] : blue;
                    acc[0] += blue;
                    acc[1] += green;
                    acc[2] += red;
                    // Multiplying before dividing spreads 0 to 255 evenly over the bins; with 64
                    // bins, 255 would fall into bin 63. The counts are added to what summary
                    // already holds, so it should come in zeroed. The order is R, G, B, unlike the
                    // pixels.
                    ++summary.histogram[0][red * kHistogramBins / 256];
                    ++summary.histogram[1][green * kHistogramBins / 256];
                    ++summary.histogram[2][blue * kHistogramBins / 256];
                }
            }
        }
        unsigned char* target = out + std::size_t{thumbnail->bytesPerRow} * ty;
        for (std::uint32_t tx = 0; tx < thumbWidth; ++tx)
        {
            // At least 1, since no span is empty, so the division below is defined.
            const std::uint32_t count =
                static_cast<std::uint32_t>((columnStart[tx + 1] - columnStart[tx]) * rows.size());
            for (int k = 0; k < 3; ++k)
            {
                const std::uint32_t sum = accumulator[std::size_t{tx} * 3 + k];
                // The index 2 - k turns the B, G, R order of the pixels into R, G, B for the
                // means.
                sums[2 - k] += sum;
                // Adding half of count rounds to nearest: a sum of 1000 over 16 samples gives 1008
                // / 16 = 63.
                target[std::size_t{tx} * 3 + k] =
                    static_cast<unsigned char>((sum + count / 2) / count);
            }
            samples += count;
        }
    }
    thumbnail->Unlock(out);
    bitmap.Unlock(pixels);

    summary.width = bitmap.width;
    summary.height = bitmap.height;
    for (int k = 0; k < 3; ++k)
    {
        // Taken from the full sums and not from the rounded thumbnail, so each sample weighs the
        // same even where spans differ in size.
        summary.means[k] = static_cast<double>(sums[k]) / static_cast<double>(samples);
    }
    summary.thumbnail = std::move(thumbnail);
    return true;
}
