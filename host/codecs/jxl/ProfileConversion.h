// Float pixels in one ICC profile's space to 8-bit BGR pixels in another's,
// through Little CMS: how the JPEG XL decoder brings an XYB image, which
// libjxl renders in linear sRGB, back to the space of the profile the file
// carries. Values outside [0, 1] on the way in (colours beyond sRGB's
// gamut) are kept through the conversion; only the 8-bit result is clipped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class ProfileConversion
{
public:
    // The conversion of RGB (or, with gray, gray) pixels from the profile
    // from to the profile to; null when Little CMS cannot read either, their
    // colour model is not the pixels', or it finds no way between them.
    static std::unique_ptr<ProfileConversion> Create(const std::string& from, const std::string& to,
                                                     bool gray);
    ~ProfileConversion();
    ProfileConversion(const ProfileConversion&) = delete;
    ProfileConversion& operator=(const ProfileConversion&) = delete;

    // Converts count pixels (3 floats each, or 1 when gray) into BGR bytes,
    // gray expanded. Safe to call from several threads at once.
    void ToBgr(const float* in, std::size_t count, unsigned char* out) const;

private:
    ProfileConversion(void* transform, bool gray) : transform_(transform), gray_(gray) {}
    void* transform_;
    bool gray_;
};
