// CImageColor::SetColorValue and Apply: the offsets, added to strips of rows.
#include "CImageColor.h"

#include "FormatLayout.h"
#include "kernels/KernelTargets.h"

void CImageColor::SetColorValue(tagColorInfo offsets)
{
    auto clamp = [](std::int32_t value)
    { return value < -100 ? -100 : (value > 100 ? 100 : value); };
    m_color.channel0 = clamp(offsets.channel0);
    m_color.channel1 = clamp(offsets.channel1);
    m_color.channel2 = clamp(offsets.channel2);
}

kav_ulong CImageColor::Apply(kav_ulong count, const unsigned char* source,
                             unsigned char* destination)
{
    const kav_ulong covered = count * m_stride;
    if (count == 0 || m_stride == 0)
    {
        return covered; // no pixel position: nothing is read or written
    }
    kav::PixelLayout layout;
    if (!kav::LayoutOf(m_format, &layout))
    {
        // A rejected Create keeps the old pixel size and stride; it fails as
        // soon as a row holds a whole pixel position.
        const bool hasPixel = m_bytesPerPixel > 0 && m_stride >= std::uint32_t(m_bytesPerPixel);
        return hasPixel ? 0xFFFFFFFFu : covered;
    }
    kav::ActiveTarget().applyRows(source, destination, count, m_stride,
                                  kav::MakeApplyPattern(layout, m_color));
    return covered;
}
