// CImageColor::GetBestColor: the gray-world estimate over buffered rows.
//
// Channel sums are exact 64-bit integers; the means, the gray level and the
// proposals are then formed in double precision and rounded to single
// precision where the engine keeps single-precision values.
#include "CImageColor.h"

#include "FormatLayout.h"
#include "GrayWorld.h"
#include "kernels/KernelTargets.h"

#include <algorithm>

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
        if (firstColumn == 0 && columnCount == rowPixels && m_rowSums != nullptr)
        {
            // Full rows: AddData has summed them while it copied them.
            const std::uint64_t* rowSums = m_rowSums + std::size_t(firstRow) * 3;
            for (std::uint32_t j = 0; j < rowCount; ++j, rowSums += 3)
            {
                sums[0] += rowSums[0];
                sums[1] += rowSums[1];
                sums[2] += rowSums[2];
            }
        }
        else if (m_buffer == nullptr)
        {
            return 0; // only the row sums were kept
        }
        else
        {
            const unsigned char* first = m_buffer + std::size_t(firstRow) * m_stride +
                                         std::size_t(firstColumn) * layout.bytesPerPixel;
            kav::ActiveTarget().sumRows(first, rowCount, m_stride, columnCount, layout, sums);
        }
    }
    m_mean = kav::GrayWorldProposals(sums, columnCount, rowCount, m_cParam, out);
    return 1;
}
