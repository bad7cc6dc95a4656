/*
 * Builds and runs conversions of float pixels between two ICC profiles, by one of two routes
 * chosen when the object is created. Create opens both profiles and, for RGB, first tries to
 * reduce the pair to one 3x3 matrix and three lookup tables; gray pixels, and pairs that do not
 * fit this form, get a Little CMS transform instead. ToBgr then takes whichever route was set up
 * and rounds to bytes at the very end. ConvertsFrom stands apart: it tries out a profile as a
 * source and keeps nothing.
 */
#include "ProfileConversion.h"

#include "ProfileMatrices.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
struct ProfileClose
{
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// For curves made by cmsReverseToneCurve, which the caller owns; those from cmsReadTag belong to
// the profile and must not be freed.
struct CurveFree
{
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

Profile Open(const std::string& icc)
{
    return Profile(
        icc.empty() ? nullptr
                    : cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// Clips, then rounds to nearest: 0.5 becomes 127.5 and so 128, while 1.2 becomes 255.
unsigned char ToByte(float v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

const cmsTagSignature kCurveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

// The colour space is tested too because cmsIsMatrixShaper also accepts gray profiles with a
// curve.
bool IsMatrixCurvesRgb(cmsHPROFILE profile)
{
    return cmsGetColorSpace(profile) == cmsSigRgbData && cmsIsMatrixShaper(profile);
}

// The smallest float whose bits, shifted right by kShift, give index.
float StartOf(std::uint32_t index)
{
    const std::uint32_t bits = index << ProfileConversion::MatrixCurves::kShift;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The fast form of a conversion from linear RGB to a matrix/curves profile,
// null when either profile is not one.
std::unique_ptr<ProfileConversion::MatrixCurves> MatrixCurvesOf(cmsHPROFILE in, cmsHPROFILE out)
{
    double from[3][3], to[3][3], back[3][3];
    if (!IsMatrixCurvesRgb(in) || !IsMatrixCurvesRgb(out) || !ProfilePrimaries(in, from) ||
        !ProfilePrimaries(out, to) || !InvertMatrix(to, back))
    {
        return nullptr;
    }
    // The fast form has no stage for input curves, so a source that is not linear has to go
    // through Little CMS.
    for (const cmsTagSignature tag : kCurveTags)
    {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(in, tag));
        if (curve == nullptr || !cmsIsToneCurveLinear(curve))
        {
            return nullptr;
        }
    }
    auto fast = std::make_unique<ProfileConversion::MatrixCurves>();
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
            {
                // Source RGB to the connection space by from, then on to the target's linear RGB
                // by back, folded into one matrix.
                sum += back[r][k] * from[k][c];
            }
            fast->matrix[r][c] = static_cast<float>(sum);
        }
    }
    float one = 1.0f;
    std::uint32_t oneBits;
    std::memcpy(&oneBits, &one, sizeof oneBits);
    // With a shift of 16, 1.0f (0x3F800000) gives index 0x3F80, so the table has 16257 entries and
    // the last one stands for exactly 1.0.
    const std::uint32_t entries = (oneBits >> ProfileConversion::MatrixCurves::kShift) + 1;
    for (int c = 0; c < 3; ++c)
    {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(out, kCurveTags[c]));
        const std::unique_ptr<cmsToneCurve, CurveFree> inverse(
            curve == nullptr ? nullptr : cmsReverseToneCurve(curve));
        if (!inverse)
        {
            return nullptr;
        }
        auto& table = fast->curves[c];
        table.resize(entries);
        for (std::uint32_t i = 0; i < entries; ++i)
        {
            table[i] = cmsEvalToneCurveFloat(inverse.get(), StartOf(i));
            // A jump (where a curve is flat) would be smeared over a step;
            // smooth curves rise by half a level a step at most.
            if (i > 0 && std::fabs(table[i] - table[i - 1]) > 1.0f / 255)
            {
                return nullptr;
            }
        }
    }
    return fast;
}

// The curve at v, between the entries of the steps around it: within a
// step the float grows linearly with its low bits.
unsigned char LookUp(const std::vector<float>& table, float v)
{
    // Written as a negated test so that NaN also lands here instead of yielding an index past the
    // table.
    if (!(v > 0.0f))
    {
        return ToByte(table.front());
    }
    if (v >= 1.0f)
    {
        return ToByte(table.back());
    }
    constexpr int kShift = ProfileConversion::MatrixCurves::kShift;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // As v is below 1.0, step is at most 16255 and step + 1 is still in the table. For example
    // 0.501953125 has the bits 0x3F008000: step 0x3F00, which starts at 0.5, and within 0.5,
    // halfway to the next entry.
    const std::uint32_t step = bits >> kShift;
    const float within = static_cast<float>(bits & ((1u << kShift) - 1)) / (1u << kShift);
    return ToByte(table[step] + within * (table[step + 1] - table[step]));
}
} // namespace

std::unique_ptr<ProfileConversion> ProfileConversion::Create(const std::string& from,
                                                             const std::string& to, bool gray)
{
    const Profile in = Open(from);
    const Profile out = Open(to);
    const cmsColorSpaceSignature space = gray ? cmsSigGrayData : cmsSigRgbData;
    if (!in || !out || cmsGetColorSpace(in.get()) != space || cmsGetColorSpace(out.get()) != space)
    {
        return nullptr;
    }
    std::unique_ptr<ProfileConversion> conversion(new ProfileConversion());
    conversion->gray_ = gray;
    if (!gray)
    {
        conversion->matrixCurves_ = MatrixCurvesOf(in.get(), out.get());
        if (conversion->matrixCurves_)
        {
            return conversion;
        }
    }
    // Float on both sides: Little CMS clips float input to [0, 1] when
    // either side has integer samples. No cache, so that threads can share
    // the transform.
    conversion->transform_ = cmsCreateTransform(in.get(), gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT,
                                                out.get(), gray ? TYPE_GRAY_FLT : TYPE_BGR_FLT,
                                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (conversion->transform_ == nullptr)
    {
        return nullptr;
    }
    // The profiles close on return, which Little CMS allows once the transform exists.
    return conversion;
}

bool ProfileConversion::ConvertsFrom(const std::string& icc, bool gray)
{
    const Profile in = Open(icc);
    // Lab serves as a neutral destination, so that it is the source profile that is tested.
    const Profile lab(cmsCreateLab4Profile(nullptr));
    if (!in || !lab || cmsGetColorSpace(in.get()) != (gray ? cmsSigGrayData : cmsSigRgbData))
    {
        return false;
    }
    cmsHTRANSFORM transform =
        cmsCreateTransform(in.get(), gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT, lab.get(), TYPE_Lab_FLT,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (transform == nullptr)
    {
        return false;
    }
    cmsDeleteTransform(transform);
    return true;
}

ProfileConversion::~ProfileConversion()
{
    if (transform_ != nullptr)
    {
        cmsDeleteTransform(transform_);
    }
}

void ProfileConversion::ToBgr(const float* in, std::size_t count, unsigned char* out) const
{
    if (matrixCurves_)
    {
        const auto& m = matrixCurves_->matrix;
        for (std::size_t i = 0; i < count; ++i, in += 3, out += 3)
        {
            for (int c = 0; c < 3; ++c)
            {
                out[2 - c] = LookUp(matrixCurves_->curves[c],
                                    m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2]);
            }
        }
        return;
    }
    // Without matrixCurves_ there is a transform_, as Create hands out no object lacking both.
    const std::size_t channels = gray_ ? 1 : 3;
    constexpr std::size_t kChunk = 256;
    // On the stack and thus private to each call, which lets threads share this object.
    float converted[kChunk * 3];
    for (std::size_t done = 0; done < count; done += kChunk)
    {
        const std::size_t n = std::min(kChunk, count - done);
        cmsDoTransform(transform_, in + done * channels, converted,
                       static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n * 3; ++i)
        {
            // Gray repeats one sample over three bytes: i of 0 to 2 reads converted[0], 3 to 5
            // converted[1]. RGB samples already come from the transform in BGR order.
            out[done * 3 + i] = ToByte(converted[gray_ ? i / 3 : i]);
        }
    }
}
