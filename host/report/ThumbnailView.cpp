#include "ThumbnailView.h"

#include "ImageFiles.h"

#include <cmath>
#include <utility>
#include <vector>

#if defined(VUDAV_HOST_LCMS2)
#include "ProfileMatrices.h"

#include <lcms2.h>
#endif

namespace
{
#if defined(VUDAV_HOST_LCMS2)
// Closes a Little CMS profile.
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

double SrgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

const cmsTagSignature kCurves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

// A matrix-shaper RGB profile's way to sRGB, as Little CMS's relative
// colorimetric transform between two such profiles has it (its
// precalculation took 1.7 ms a photo, this 0.1 ms): each channel's tone
// curve to linear light, the matrix from the profile's primaries to
// sRGB's (both as the profiles hold them, adapted to D50), and sRGB's
// curve back in kSteps steps of linear light.
struct MatrixShaper
{
    static constexpr int kSteps = 4096;
    float curves[3][256];
    double matrix[3][3];
    unsigned char encode[kSteps + 1];
};

bool ReadMatrixShaper(cmsHPROFILE profile, MatrixShaper& out)
{
    if (!cmsIsMatrixShaper(profile) || cmsGetColorSpace(profile) != cmsSigRgbData)
    {
        return false;
    }
    const Closing<cmsHPROFILE, cmsCloseProfile> srgb{cmsCreate_sRGBProfile()};
    double primaries[3][3], srgbPrimaries[3][3], toSrgb[3][3];
    if (!ProfilePrimaries(profile, primaries) || !ProfilePrimaries(srgb.handle, srgbPrimaries) ||
        !InvertMatrix(srgbPrimaries, toSrgb))
    {
        return false;
    }
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            out.matrix[r][c] = toSrgb[r][0] * primaries[0][c] + toSrgb[r][1] * primaries[1][c] +
                               toSrgb[r][2] * primaries[2][c];
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, kCurves[c]));
        if (curve == nullptr)
        {
            return false;
        }
        for (int level = 0; level < 256; ++level)
        {
            out.curves[c][level] = cmsEvalToneCurveFloat(curve, level / 255.0f);
        }
    }
    return true;
}

void FillEncoding(MatrixShaper& shaper)
{
    for (int step = 0; step <= MatrixShaper::kSteps; ++step)
    {
        shaper.encode[step] = static_cast<unsigned char>(
            std::lround(255 * LinearToSrgb(double(step) / MatrixShaper::kSteps)));
    }
}

// Whether a matrix-shaper profile is sRGB's: its matrix to sRGB and its
// tone curves within 0.003 of sRGB's. Most photos with a profile have this one.
bool IsSrgb(const MatrixShaper& shaper)
{
    constexpr double kTolerance = 0.003;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            if (std::fabs(shaper.matrix[r][c] - (r == c ? 1 : 0)) > kTolerance)
            {
                return false;
            }
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        for (const int level : {5, 25, 75, 128, 200})
        {
            if (std::fabs(shaper.curves[c][level] - SrgbToLinear(level / 255.0)) > kTolerance)
            {
                return false;
            }
        }
    }
    return true;
}

// How the thumbnails of the profile last used become sRGB: a photo saved
// like the file it was read from has the same profile before and after.
struct Conversion
{
    enum class Kind
    {
        None, // sRGB already, or a profile that cannot be used
        Shaper,
        Transform, // Little CMS's, for the other RGB and the gray profiles
    };
    std::string icc;
    Kind kind = Kind::None;
    MatrixShaper shaper{};
    cmsHTRANSFORM transform = nullptr;
    bool gray = false;

    ~Conversion() { Clear(); }
    void Clear()
    {
        if (transform != nullptr)
        {
            cmsDeleteTransform(transform);
            transform = nullptr;
        }
        kind = Kind::None;
    }
};

// Relative colorimetric, as browsers and vips's icc_transform render.
const Conversion& ConversionFor(const std::string& icc)
{
    static Conversion cached;
    if (cached.icc == icc && !icc.empty())
    {
        return cached;
    }
    cached.Clear();
    cached.icc = icc;
    const Closing<cmsHPROFILE, cmsCloseProfile> in{
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()))};
    if (in.handle == nullptr)
    {
        return cached;
    }
    if (ReadMatrixShaper(in.handle, cached.shaper))
    {
        if (!IsSrgb(cached.shaper))
        {
            FillEncoding(cached.shaper);
            cached.kind = Conversion::Kind::Shaper;
        }
        return cached;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.handle);
    if (space != cmsSigRgbData && space != cmsSigGrayData)
    {
        return cached;
    }
    cached.gray = space == cmsSigGrayData;
    const Closing<cmsHPROFILE, cmsCloseProfile> srgb{cmsCreate_sRGBProfile()};
    cached.transform = cmsCreateTransform(in.handle, cached.gray ? TYPE_GRAY_8 : TYPE_BGR_8,
                                          srgb.handle, TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cached.kind =
        cached.transform != nullptr ? Conversion::Kind::Transform : Conversion::Kind::None;
    return cached;
}

// One row of B, G, R bytes through the matrix-shaper.
void ShapeRow(const MatrixShaper& shaper, unsigned char* row, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x)
    {
        unsigned char* p = row + 3 * x;
        const double rgb[3] = {shaper.curves[0][p[2]], shaper.curves[1][p[1]],
                               shaper.curves[2][p[0]]};
        for (int c = 0; c < 3; ++c)
        {
            const double v = shaper.matrix[c][0] * rgb[0] + shaper.matrix[c][1] * rgb[1] +
                             shaper.matrix[c][2] * rgb[2];
            const double clamped = v < 0 ? 0 : v > 1 ? 1 : v;
            p[2 - c] = shaper.encode[static_cast<int>(clamped * MatrixShaper::kSteps + 0.5)];
        }
    }
}

void ConvertToSrgb(BitmapBuffer& thumbnail, const std::string& icc)
{
    const Conversion& conversion = ConversionFor(icc);
    if (conversion.kind == Conversion::Kind::None)
    {
        return;
    }
    const WritableRows rows(thumbnail);
    std::vector<unsigned char> source(std::size_t{thumbnail.width} * 3);
    for (std::uint32_t y = 0; y < thumbnail.height; ++y)
    {
        unsigned char* row = rows.rows + std::size_t{thumbnail.bytesPerRow} * y;
        if (conversion.kind == Conversion::Kind::Shaper)
        {
            ShapeRow(conversion.shaper, row, thumbnail.width);
            continue;
        }
        for (std::uint32_t x = 0; x < thumbnail.width; ++x)
        {
            if (conversion.gray)
            {
                source[x] = row[3 * x + 1];
            }
            else
            {
                std::copy(row + 3 * x, row + 3 * x + 3, source.begin() + 3 * x);
            }
        }
        cmsDoTransform(conversion.transform, source.data(), row, thumbnail.width);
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
