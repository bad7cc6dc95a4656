// CImageColor::Create: format, geometry, the row buffer and its row sums.
#include "CImageColor.h"

#include "FormatLayout.h"
#include "RowBufferMemory.h"

#include <new>

namespace
{
// Below this row stride the engine keeps no per-row sums: they would take
// more room than the rows, and such rows are quick to scan anyway.
constexpr std::uint32_t kRowSumsMinStride = 64;
} // namespace

std::uint32_t CImageColor::StrideFor(std::uint32_t bytesPerPixel, std::uint32_t width,
                                     std::uint32_t alignment)
{
    // Unsigned 32-bit arithmetic wraps, as the rule requires.
    return (bytesPerPixel * width + alignment - 1u) & (0u - alignment) & 0x1FFFFFFFu;
}

int CImageColor::Create(ImageFormat format, kav_ulong width, kav_ulong height,
                        unsigned int alignment)
{
    m_filled = 0;
    kav::PixelLayout layout;
    if (!kav::LayoutOf(format, &layout))
    {
        m_format = IMAGE_FORMAT_NONE;
        return 0;
    }
    m_bytesPerPixel = static_cast<std::int32_t>(layout.bytesPerPixel);
    m_height = height;
    m_format = format;
    m_width = width;
    m_stride = StrideFor(layout.bytesPerPixel, width, alignment);

    kav::FreeRowBuffer(m_buffer);
    delete[] m_rowSums;
    m_rowSums = nullptr;
    m_buffer = nullptr;
    const std::uint32_t capacity = m_height * m_stride;
    const bool sumsOnly = !m_keepsRows && m_stride >= kRowSumsMinStride;
    if (!sumsOnly)
    {
        m_buffer = kav::AllocateRowBuffer(capacity);
    }
    if ((sumsOnly || m_buffer != nullptr) && m_stride >= kRowSumsMinStride)
    {
        const std::size_t rows = capacity / m_stride;
        m_rowSums = new (std::nothrow) std::uint64_t[rows * 3];
    }
    return 1;
}
