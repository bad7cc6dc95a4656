#include "ProfileConversion.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace
{
struct ProfileClose
{
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

Profile Open(const std::string& icc)
{
    return Profile(
        icc.empty() ? nullptr
                    : cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

unsigned char ToByte(float v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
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
    // Float on both sides: Little CMS clips float input to [0, 1] when
    // either side has integer samples. No cache, so that threads can share
    // the transform.
    cmsHTRANSFORM transform = cmsCreateTransform(in.get(), gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT,
                                                 out.get(), gray ? TYPE_GRAY_FLT : TYPE_BGR_FLT,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (transform == nullptr)
    {
        return nullptr;
    }
    return std::unique_ptr<ProfileConversion>(new ProfileConversion(transform, gray));
}

ProfileConversion::~ProfileConversion()
{
    cmsDeleteTransform(transform_);
}

void ProfileConversion::ToBgr(const float* in, std::size_t count, unsigned char* out) const
{
    const std::size_t channels = gray_ ? 1 : 3;
    constexpr std::size_t kChunk = 256;
    float converted[kChunk * 3];
    for (std::size_t done = 0; done < count; done += kChunk)
    {
        const std::size_t n = std::min(kChunk, count - done);
        cmsDoTransform(transform_, in + done * channels, converted,
                       static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n * 3; ++i)
        {
            out[done * 3 + i] = ToByte(converted[gray_ ? i / 3 : i]);
        }
    }
}
