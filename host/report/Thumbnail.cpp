#include "Thumbnail.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{
// Samples of each thumbnail pixel's area: 4 columns of 2 rows. Rows cost
// memory reads (a sampled row is read whole), columns of a row only
// arithmetic; on a 12 MP photo this reads an eighth of its rows.
constexpr std::uint32_t kSampleColumns = 4;
constexpr std::uint32_t kSampleRows = 2;

// The positions sampled of the source span [begin, end): all of them when
// there are at most count, else count spread evenly.
void SamplePositions(std::uint32_t begin, std::uint32_t end, std::uint32_t count,
                     std::vector<std::uint32_t>& out)
{
    const std::uint32_t span = end - begin;
    if (span <= count)
    {
        for (std::uint32_t p = begin; p < end; ++p)
        {
            out.push_back(p);
        }
        return;
    }
    for (std::uint32_t k = 0; k < count; ++k)
    {
        out.push_back(begin +
                      static_cast<std::uint32_t>((std::uint64_t{2} * k + 1) * span / (2 * count)));
    }
}

// Where a thumbnail of side `side` of a source side `length` starts its i-th pixel.
std::uint32_t SpanStart(std::uint32_t i, std::uint32_t length, std::uint32_t side)
{
    return static_cast<std::uint32_t>(std::uint64_t{i} * length / side);
}

std::uint32_t ScaledSide(std::uint32_t side, std::uint32_t longest, unsigned maxSide)
{
    if (longest <= maxSide)
    {
        return side;
    }
    const std::uint64_t scaled = (std::uint64_t{side} * maxSide + longest / 2) / longest;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, scaled));
}

// A pixel's average is the rounded sum of at most 8 samples over their
// count; a division for each channel took a third of the summary's time,
// so it is a multiplication by 2^16 / count rounded up, exact for such sums.
constexpr std::uint32_t kMostSamples = kSampleColumns * kSampleRows;
constexpr std::uint32_t kReciprocalShift = 16;

constexpr std::array<std::uint32_t, kMostSamples + 1> Reciprocals()
{
    std::array<std::uint32_t, kMostSamples + 1> reciprocals{};
    for (std::uint32_t count = 1; count <= kMostSamples; ++count)
    {
        reciprocals[count] = ((1u << kReciprocalShift) + count - 1) / count;
    }
    return reciprocals;
}
constexpr std::array<std::uint32_t, kMostSamples + 1> kReciprocals = Reciprocals();

constexpr unsigned Average(std::uint32_t sum, std::uint32_t count)
{
    return ((sum + count / 2) * kReciprocals[count]) >> kReciprocalShift;
}

constexpr bool AveragesAreExact()
{
    for (std::uint32_t count = 1; count <= kMostSamples; ++count)
    {
        for (std::uint32_t sum = 0; sum <= 255 * count; ++sum)
        {
            if (Average(sum, count) != (sum + count / 2) / count)
            {
                return false;
            }
        }
    }
    return true;
}
static_assert(AveragesAreExact(), "the reciprocals must divide exactly");

using Histogram = std::uint32_t[3][kHistogramBins];

// Adds one sampled source row to every thumbnail column's sums (bytes B,
// G, R of an RGB bitmap; a gray byte stands for all three) and to the
// histogram. Sums and counts live in locals, so that the compiler keeps
// them in registers.
template <bool Rgb>
void SampleRow(const unsigned char* row, const std::uint32_t* columns,
               const std::vector<std::size_t>& columnStart, std::uint32_t* accumulator,
               Histogram& histogram)
{
    constexpr int kShift = 8 - 5; // 256 levels into 32 bins
    static_assert(kHistogramBins == 1 << 5, "the shift assumes 32 bins");
    const std::size_t width = columnStart.size() - 1;
    for (std::size_t tx = 0; tx < width; ++tx)
    {
        std::uint32_t blue = 0, green = 0, red = 0;
        for (std::size_t c = columnStart[tx]; c < columnStart[tx + 1]; ++c)
        {
            const unsigned char* p = row + columns[c];
            const unsigned b = p[0];
            const unsigned g = Rgb ? p[1] : b;
            const unsigned r = Rgb ? p[2] : b;
            blue += b;
            green += g;
            red += r;
            ++histogram[0][r >> kShift];
            ++histogram[1][g >> kShift];
            ++histogram[2][b >> kShift];
        }
        accumulator[3 * tx] += blue;
        accumulator[3 * tx + 1] += green;
        accumulator[3 * tx + 2] += red;
    }
}
// A zero-filled copy of a format-3 or format-5 bitmap whose longest side
// is at most maxSide; null for other formats and empty bitmaps.
BitmapPtr ScaledBitmap(const BitmapBuffer& bitmap, unsigned maxSide)
{
    if ((bitmap.format != IMAGE_FORMAT_RGB24 && bitmap.format != IMAGE_FORMAT_GRAY8) ||
        bitmap.width == 0 || bitmap.height == 0)
    {
        return nullptr;
    }
    const std::uint32_t longest = std::max(bitmap.width, bitmap.height);
    return NewRgbBitmap(ScaledSide(bitmap.width, longest, maxSide),
                        ScaledSide(bitmap.height, longest, maxSide));
}

// One thumbnail row of alpha: each pixel the average of the alpha plane's
// bytes at the samples its colour averages.
void AverageAlpha(const unsigned char* alpha, std::uint32_t width,
                  const std::vector<std::uint32_t>& rows, const std::vector<std::uint32_t>& columns,
                  const std::vector<std::size_t>& columnStart, unsigned char* out)
{
    for (std::size_t tx = 0; tx + 1 < columnStart.size(); ++tx)
    {
        std::uint32_t sum = 0;
        for (std::uint32_t y : rows)
        {
            const unsigned char* row = alpha + std::size_t{width} * y;
            for (std::size_t c = columnStart[tx]; c < columnStart[tx + 1]; ++c)
            {
                sum += row[columns[c]];
            }
        }
        const auto count =
            static_cast<std::uint32_t>((columnStart[tx + 1] - columnStart[tx]) * rows.size());
        out[tx] = static_cast<unsigned char>(Average(sum, count));
    }
}
} // namespace

bool SummarizeBitmap(const BitmapBuffer& bitmap, unsigned maxSide, BitmapSummary& summary,
                     const unsigned char* alpha)
{
    BitmapPtr thumbnail = ScaledBitmap(bitmap, maxSide);
    if (!thumbnail)
    {
        return false;
    }
    const bool rgb = bitmap.format == IMAGE_FORMAT_RGB24;
    const std::uint32_t thumbWidth = thumbnail->width;
    const std::uint32_t thumbHeight = thumbnail->height;

    // Every thumbnail column's sampled source columns, as byte offsets.
    std::vector<std::uint32_t> columns;
    std::vector<std::size_t> columnStart{0};
    for (std::uint32_t tx = 0; tx < thumbWidth; ++tx)
    {
        SamplePositions(SpanStart(tx, bitmap.width, thumbWidth),
                        SpanStart(tx + 1, bitmap.width, thumbWidth), kSampleColumns, columns);
        columnStart.push_back(columns.size());
    }
    const std::vector<std::uint32_t> alphaColumns =
        alpha != nullptr ? columns : std::vector<std::uint32_t>();
    std::vector<unsigned char> thumbAlpha(alpha != nullptr ? std::size_t{thumbWidth} * thumbHeight
                                                           : 0);
    const std::uint32_t pixelBytes = rgb ? 3 : 1;
    for (std::uint32_t& column : columns)
    {
        column *= pixelBytes;
    }

    std::uint64_t sums[3] = {};
    std::uint64_t samples = 0;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> accumulator(std::size_t{thumbWidth} * 3);
    Histogram histogram = {};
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
                        SpanStart(ty + 1, bitmap.height, thumbHeight), kSampleRows, rows);
        std::fill(accumulator.begin(), accumulator.end(), 0);
        for (std::uint32_t y : rows)
        {
            const unsigned char* row = pixels + std::size_t{bitmap.bytesPerRow} * y;
            if (rgb)
            {
                SampleRow<true>(row, columns.data(), columnStart, accumulator.data(), histogram);
            }
            else
            {
                SampleRow<false>(row, columns.data(), columnStart, accumulator.data(), histogram);
            }
        }
        unsigned char* target = out + std::size_t{thumbnail->bytesPerRow} * ty;
        for (std::uint32_t tx = 0; tx < thumbWidth; ++tx)
        {
            const std::uint32_t count =
                static_cast<std::uint32_t>((columnStart[tx + 1] - columnStart[tx]) * rows.size());
            for (int k = 0; k < 3; ++k)
            {
                const std::uint32_t sum = accumulator[std::size_t{tx} * 3 + k];
                sums[2 - k] += sum;
                target[std::size_t{tx} * 3 + k] = static_cast<unsigned char>(Average(sum, count));
            }
            samples += count;
        }
        if (alpha != nullptr)
        {
            AverageAlpha(alpha, bitmap.width, rows, alphaColumns, columnStart,
                         thumbAlpha.data() + std::size_t{thumbWidth} * ty);
        }
    }
    thumbnail->Unlock(out);
    bitmap.Unlock(pixels);

    std::memcpy(summary.histogram, histogram, sizeof histogram);
    summary.width = bitmap.width;
    summary.height = bitmap.height;
    for (int k = 0; k < 3; ++k)
    {
        summary.means[k] = static_cast<double>(sums[k]) / static_cast<double>(samples);
    }
    summary.thumbnail = std::move(thumbnail);
    summary.alpha = std::move(thumbAlpha);
    return true;
}

bool PreviewBitmap(const BitmapBuffer& bitmap, unsigned maxSide, BitmapSummary& preview,
                   const unsigned char* alpha)
{
    BitmapPtr copy = ScaledBitmap(bitmap, maxSide);
    if (copy == nullptr)
    {
        return false;
    }
    const std::size_t pixelBytes = bitmap.format == IMAGE_FORMAT_RGB24 ? 3 : 1;
    const std::uint32_t width = copy->width, height = copy->height;
    std::vector<unsigned char> copyAlpha(alpha != nullptr ? std::size_t{width} * height : 0);
    std::vector<std::uint32_t> columns;
    for (std::uint32_t x = 0; x < width; ++x)
    {
        SamplePositions(SpanStart(x, bitmap.width, width), SpanStart(x + 1, bitmap.width, width), 1,
                        columns);
    }
    const LockedRows in(bitmap);
    if (in.rows == nullptr)
    {
        return false;
    }
    const WritableRows out(*copy);
    std::vector<std::uint32_t> row;
    for (std::uint32_t y = 0; y < height; ++y)
    {
        row.clear();
        SamplePositions(SpanStart(y, bitmap.height, height),
                        SpanStart(y + 1, bitmap.height, height), 1, row);
        const unsigned char* source = in.rows + std::size_t{bitmap.bytesPerRow} * row[0];
        unsigned char* target = out.rows + std::size_t{copy->bytesPerRow} * y;
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const unsigned char* p = source + columns[x] * pixelBytes;
            target[3 * x] = p[0];
            target[3 * x + 1] = p[pixelBytes / 3];
            target[3 * x + 2] = p[pixelBytes / 3 * 2];
            if (alpha != nullptr)
            {
                copyAlpha[std::size_t{width} * y + x] =
                    alpha[std::size_t{bitmap.width} * row[0] + columns[x]];
            }
        }
    }
    preview.width = bitmap.width;
    preview.height = bitmap.height;
    preview.thumbnail = std::move(copy);
    preview.alpha = std::move(copyAlpha);
    return true;
}
