#include "ThumbnailView.h"

#include "ImageFiles.h"

#include <utility>
#include <vector>

#if defined(VUDAV_HOST_LCMS2)
#include <lcms2.h>
#endif

namespace
{
#if defined(VUDAV_HOST_LCMS2)
// Closes a Little CMS profile or transform.
template <typename Handle, cmsBool (*Close)(Handle)> struct Closing
{
    Handle handle;
    ~Closing()
    {
        if (handle != nullptr)
        {
            Close(handle);
        }
    }
};

cmsBool DeleteTransform(cmsHTRANSFORM transform)
{
    cmsDeleteTransform(transform);
    return TRUE;
}

// Relative colorimetric, as browsers and vips's icc_transform render.
void ConvertToSrgb(BitmapBuffer& thumbnail, const std::string& icc)
{
    const Closing<cmsHPROFILE, cmsCloseProfile> in{
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()))};
    if (in.handle == nullptr)
    {
        return;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.handle);
    if (space != cmsSigRgbData && space != cmsSigGrayData)
    {
        return;
    }
    const bool gray = space == cmsSigGrayData;
    const Closing<cmsHPROFILE, cmsCloseProfile> srgb{cmsCreate_sRGBProfile()};
    const Closing<cmsHTRANSFORM, DeleteTransform> transform{
        cmsCreateTransform(in.handle, gray ? TYPE_GRAY_8 : TYPE_BGR_8, srgb.handle, TYPE_BGR_8,
                           INTENT_RELATIVE_COLORIMETRIC, 0)};
    if (transform.handle == nullptr)
    {
        return;
    }
    const WritableRows rows(thumbnail);
    std::vector<unsigned char> source(std::size_t{thumbnail.width} * 3);
    for (std::uint32_t y = 0; y < thumbnail.height; ++y)
    {
        unsigned char* row = rows.rows + std::size_t{thumbnail.bytesPerRow} * y;
        for (std::uint32_t x = 0; x < thumbnail.width; ++x)
        {
            if (gray)
            {
                source[x] = row[3 * x + 1];
            }
            else
            {
                std::copy(row + 3 * x, row + 3 * x + 3, source.begin() + 3 * x);
            }
        }
        cmsDoTransform(transform.handle, source.data(), row, thumbnail.width);
    }
}
#endif
} // namespace

bool ThumbnailsColourManaged()
{
#if defined(VUDAV_HOST_LCMS2)
    return true;
#else
    return false;
#endif
}

void ShowAsDisplayed(BitmapSummary& summary, int orientation, const std::string& icc)
{
#if defined(VUDAV_HOST_LCMS2)
    if (!icc.empty())
    {
        ConvertToSrgb(*summary.thumbnail, icc);
    }
#else
    (void)icc;
#endif
    if (orientation < 2 || orientation > 8)
    {
        return;
    }
    DecodedImage image;
    image.bitmap = std::move(summary.thumbnail);
    image.info.width = image.bitmap->width;
    image.info.height = image.bitmap->height;
    image.info.alpha = std::move(summary.alpha);
    image.info.metadata.orientation = orientation;
    ImageLimits limits{};
    limits.maxPixels = std::uint64_t{image.info.width} * image.info.height;
    ApplyOrientation(image, limits);
    summary.thumbnail = std::move(image.bitmap);
    summary.alpha = std::move(image.info.alpha);
    if (orientation >= 5)
    {
        std::swap(summary.width, summary.height);
    }
}
