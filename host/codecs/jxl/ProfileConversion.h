// Float pixels in one ICC profile's space to 8-bit BGR pixels in another's,
// through Little CMS: how the JPEG XL decoder brings an XYB image, which
// libjxl renders in linear sRGB, back to the space of the profile the file
// carries. Values outside [0, 1] on the way in (colours beyond sRGB's
// gamut) are kept through the conversion; only the 8-bit result is clipped.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ProfileConversion
{
public:
    // The conversion of RGB (or, with gray, gray) pixels from the profile
    // from to the profile to; null when Little CMS cannot read either, their
    // colour model is not the pixels', or it finds no way between them.
    static std::unique_ptr<ProfileConversion> Create(const std::string& from, const std::string& to,
                                                     bool gray);
    // Whether Little CMS reads the profile, its colour model is the pixels'
    // (gray or RGB) and it converts from it: what libjxl needs of a profile
    // to derive a lossy file's XYB values from pixels in its space.
    static bool ConvertsFrom(const std::string& icc, bool gray);

    ~ProfileConversion();
    ProfileConversion(const ProfileConversion&) = delete;
    ProfileConversion& operator=(const ProfileConversion&) = delete;

    // Converts count pixels (3 floats each, or 1 when gray) into BGR bytes,
    // gray expanded. Safe to call from several threads at once.
    void ToBgr(const float* in, std::size_t count, unsigned char* out) const;

    // Whether the conversion goes by matrix and curves (below) rather than
    // through Little CMS.
    bool ByMatrixAndCurves() const { return matrixCurves_ != nullptr; }

    // From linear RGB to a matrix/curves RGB profile: the matrix between
    // the two profiles' primaries, then each channel's curve, tabulated in
    // steps of the float's top bits (7 of its fraction: fine steps near
    // black, where curves are steep) and interpolated. Little CMS's
    // floating-point transform costs ten times more.
    struct MatrixCurves
    {
        static constexpr int kShift = 16;
        float matrix[3][3];
        std::array<std::vector<float>, 3> curves;
    };

private:
    ProfileConversion() = default;
    void* transform_ = nullptr;
    bool gray_ = false;
    std::unique_ptr<MatrixCurves> matrixCurves_;
};
