// CImageColor::AddData: rows into the row buffer, each row's channel sums
// taken for the estimate on the way.
#include "CImageColor.h"

#include "FormatLayout.h"
#include "kernels/KernelTargets.h"

#include <algorithm>
#include <cstring>

int CImageColor::AddData(kav_ulong rows, const unsigned char* data, FilterStage stage)
{
    // Without a row buffer only the row sums take the rows.
    if (m_buffer == nullptr && m_rowSums == nullptr)
    {
        return 0;
    }
    switch (stage)
    {
    case STAGE_FIRST:
        m_filled = 0;
        m_mean = -1.0f;
        break;
    case STAGE_MIDDLE:
    case STAGE_LAST:
        break;
    default:
        return 0;
    }
    // In 64 bits, so that a huge strip can never wrap into an accepted size.
    const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * m_stride;
    const std::uint32_t capacity = m_height * m_stride;
    if (bytes > capacity - m_filled)
    {
        return 0;
    }
    kav::PixelLayout layout;
    if (bytes != 0 && m_rowSums != nullptr && kav::LayoutOf(m_format, &layout))
    {
        const std::uint32_t rowPixels = std::min(m_width, m_stride / layout.bytesPerPixel);
        // One pass: the copy also sums each row's pixels for GetBestColor;
        // without a row buffer only the sums are kept.
        kav::ActiveTarget().copySumRows(data, m_buffer == nullptr ? nullptr : m_buffer + m_filled,
                                        rows, m_stride, rowPixels, layout,
                                        m_rowSums + std::size_t(m_filled / m_stride) * 3);
    }
    else if (bytes != 0 && m_buffer != nullptr)
    {
        std::memcpy(m_buffer + m_filled, data, static_cast<std::size_t>(bytes));
    }
    else if (bytes != 0)
    {
        return 0; // no format to sum the rows by, and nowhere to keep them
    }
    m_filled += static_cast<std::uint32_t>(bytes);
    return 1;
}
