// CImageColor::GetBestColor: the gray-world estimate over buffered rows.
//
// Channel sums are exact 64-bit integers; the means, the gray level and the
// proposals are then formed in double precision and rounded to single
// precision where the engine keeps single-precision values.
#include "CImageColor.h"

#include "kernels/ChannelSums.h"
#include "PixelLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
// (gray - mean) * strength, truncated toward zero and clamped to -100..100.
std::int32_t Proposal(float gray, float mean, float strength)
{
    const double value = (double(gray) - double(mean)) * double(strength);
    if (std::isnan(value))
    {
        return 0;
    }
    if (value >= 100.0)
    {
        return 100;
    }
    if (value <= -100.0)
    {
        return -100;
    }
    return static_cast<std::int32_t>(value);
}
} // namespace

int CImageColor::GetBestColor(tagColorInfo* out, const tagIMAGE_RECT* area)
{
    if (out == nullptr)
    {
        return 0;
    }
    const std::uint32_t bufferedRows = m_stride == 0 ? 0 : m_filled / m_stride;
    // Only whole pixels inside a row's stride are ever read.
    const std::uint32_t rowPixels =
        m_bytesPerPixel > 0 ? std::min(m_width, m_stride / std::uint32_t(m_bytesPerPixel)) : 0;

    std::uint32_t firstRow = 0, rowCount = bufferedRows;
    std::uint32_t firstColumn = 0, columnCount = rowPixels;
    if (area != nullptr)
    {
        firstRow = std::min(area->top, bufferedRows);
        rowCount = std::min(area->bottom, bufferedRows) - firstRow; // wraps when bottom < top
        firstColumn = area->left;
        if (area->right >= area->left)
        {
            // Columns past the image width are neither read nor counted.
            const std::uint32_t end = std::min(area->right, rowPixels);
            columnCount = end > firstColumn ? end - firstColumn : 0;
        }
        else
        {
            columnCount = area->right - area->left; // wrapped: nothing scanned
        }
    }

    if (rowCount == 0 || columnCount == 0)
    {
        *out = {0, 0, 0};
        m_mean = 0.0f;
        return 1;
    }

    const bool scans = firstRow + rowCount <= bufferedRows && firstRow + rowCount > firstRow &&
                       firstColumn + columnCount <= rowPixels &&
                       firstColumn + columnCount > firstColumn;
    std::uint64_t sums[3] = {0, 0, 0};
    if (scans)
    {
        kav::PixelLayout layout;
        if (!kav::LayoutOf(m_format, &layout))
        {
            return 0;
        }
        const unsigned char* row = m_buffer + std::size_t(firstRow) * m_stride +
                                   std::size_t(firstColumn) * layout.bytesPerPixel;
        for (std::uint32_t j = 0; j < rowCount; ++j, row += m_stride)
        {
            kav::SumChannelsScalar(row, columnCount, layout, sums);
        }
    }

    const double columns = double(float(columnCount));
    const double rows = double(float(rowCount));
    float mean[3];
    for (int k = 0; k < 3; ++k)
    {
        mean[k] = float((double(sums[k]) / columns) / rows);
    }
    const float gray = float((double(mean[0]) + double(mean[1]) + double(mean[2])) / 3.0);
    m_mean = gray;
    out->channel0 = Proposal(gray, mean[0], m_cParam);
    out->channel1 = Proposal(gray, mean[1], m_cParam);
    out->channel2 = Proposal(gray, mean[2], m_cParam);
    return 1;
}
