// CImageColor::Apply: the offsets added to a strip of rows.
#include "CImageColor.h"

#include "FormatLayout.h"
#include "kernels/KernelTargets.h"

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
