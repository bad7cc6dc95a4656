// CImageColor::GetBestColor: the gray-world estimate over buffered rows.
//
// The area is first clipped to the buffered rows and whole pixels, then its
// channels are summed: from the row sums that AddData took where whole rows
// are measured, else from the buffered rows themselves. Channel sums are
// exact 64-bit integers; the means, the gray level and the proposals are
// then formed in double precision and rounded to single precision where the
// engine keeps single-precision values (GrayWorld.h).
#include "CImageColor.h"

#include "FormatLayout.h"
#include "GrayWorld.h"
#include "kernels/KernelTargets.h"

#include <algorithm>

namespace
{
// The rows and columns of the buffered image that an estimate measures.
struct MeasuredArea
{
    std::uint32_t firstRow;
    std::uint32_t rows;
    std::uint32_t firstColumn;
    std::uint32_t columns;
};

// The area limited to bufferedRows rows of rowPixels whole pixels; all of
// them without an area. Counts wrap as 32-bit values where the area's
// bounds are reversed.
MeasuredArea ClipArea(const tagIMAGE_RECT* area, std::uint32_t bufferedRows,
                      std::uint32_t rowPixels)
{
    MeasuredArea clipped{0, bufferedRows, 0, rowPixels};
    if (area == nullptr)
    {
        return clipped;
    }
    clipped.firstRow = std::min(area->top, bufferedRows);
    clipped.rows =
        std::min(area->bottom, bufferedRows) - clipped.firstRow; // wraps when bottom < top
    clipped.firstColumn = area->left;
    if (area->right >= area->left)
    {
        // Columns past the image width are neither read nor counted.
        const std::uint32_t end = std::min(area->right, rowPixels);
        clipped.columns = end > clipped.firstColumn ? end - clipped.firstColumn : 0;
    }
    else
    {
        clipped.columns = area->right - area->left; // wrapped: nothing scanned
    }
    return clipped;
}

// Whether every row and column of the area lies in the buffer without
// wrapping; only then is anything read.
bool InsideBuffer(const MeasuredArea& area, std::uint32_t bufferedRows, std::uint32_t rowPixels)
{
    return area.firstRow + area.rows <= bufferedRows && area.firstRow + area.rows > area.firstRow &&
           area.firstColumn + area.columns <= rowPixels &&
           area.firstColumn + area.columns > area.firstColumn;
}

// Adds the area's channel sums to sums. False when only row sums were kept
// and the area is not made of whole rows.
bool SumArea(const MeasuredArea& area, const std::uint64_t* rowSums, const unsigned char* buffer,
             std::uint32_t stride, std::uint32_t rowPixels, const kav::PixelLayout& layout,
             std::uint64_t sums[3])
{
    if (area.firstColumn == 0 && area.columns == rowPixels && rowSums != nullptr)
    {
        // Full rows: AddData has summed them while it copied them.
        const std::uint64_t* row = rowSums + std::size_t(area.firstRow) * 3;
        for (std::uint32_t j = 0; j < area.rows; ++j, row += 3)
        {
            sums[0] += row[0];
            sums[1] += row[1];
            sums[2] += row[2];
        }
        return true;
    }
    if (buffer == nullptr)
    {
        return false; // only the row sums were kept
    }
    const unsigned char* first = buffer + std::size_t(area.firstRow) * stride +
                                 std::size_t(area.firstColumn) * layout.bytesPerPixel;
    kav::ActiveTarget().sumRows(first, area.rows, stride, area.columns, layout, sums);
    return true;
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
    const MeasuredArea measured = ClipArea(area, bufferedRows, rowPixels);
    if (measured.rows == 0 || measured.columns == 0)
    {
        *out = {0, 0, 0};
        m_mean = 0.0f;
        return 1;
    }
    std::uint64_t sums[3] = {0, 0, 0};
    if (InsideBuffer(measured, bufferedRows, rowPixels))
    {
        kav::PixelLayout layout;
        if (!kav::LayoutOf(m_format, &layout) ||
            !SumArea(measured, m_rowSums, m_buffer, m_stride, rowPixels, layout, sums))
        {
            return 0;
        }
    }
    m_mean = kav::GrayWorldProposals(sums, measured.columns, measured.rows, m_cParam, out);
    return 1;
}
