// CImageColor: construction, geometry, the row buffer and the parameters.
#include "CImageColor.h"

#include "FormatLayout.h"
#include "kernels/KernelTargets.h"
#include "RowBufferMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Below this row stride the engine keeps no per-row sums: they would take
// more room than the rows, and such rows are quick to scan anyway.
constexpr std::uint32_t kRowSumsMinStride = 64;
} // namespace

CImageColor::CImageColor()
    : m_format(IMAGE_FORMAT_NONE), m_buffer(nullptr), m_filled(0), m_bytesPerPixel(0), m_stride(0),
      m_width(0), m_height(0), m_color{0, 0, 0}, m_mean(-1.0f), m_cParam(0.5f), m_rowSums(nullptr),
      m_keepsRows(true)
{
}

CImageColor::~CImageColor()
{
    kav::FreeRowBuffer(m_buffer);
    delete[] m_rowSums;
}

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

void CImageColor::SetCParam(float strength)
{
    m_cParam = strength;
}

float CImageColor::GetCParam() const
{
    return m_cParam;
}

void CImageColor::SetColorValue(tagColorInfo offsets)
{
    auto clamp = [](std::int32_t value)
    { return value < -100 ? -100 : (value > 100 ? 100 : value); };
    m_color.channel0 = clamp(offsets.channel0);
    m_color.channel1 = clamp(offsets.channel1);
    m_color.channel2 = clamp(offsets.channel2);
}
