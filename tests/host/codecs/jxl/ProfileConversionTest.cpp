// The JPEG XL decoder's conversion from libjxl's linear sRGB to a photo's
// profile, against Little CMS's floating-point transform between the same
// profiles: matrix/curves profiles (Adobe RGB, sRGB, L*, Cineon log) on the
// fast path, gray and lookup-table profiles through Little CMS, colours
// beyond sRGB's gamut and beyond [0, 1] included; profiles it cannot
// convert to refused.
#include "ProfileConversion.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{
const std::string kIcc = "/usr/share/color/icc/";

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string icc(size, '\0');
    cmsSaveProfileToMem(profile, &icc[0], &size);
    cmsCloseProfile(profile);
    return icc;
}

// libjxl's rendering space: sRGB's primaries and white, linear.
std::string LinearSrgb(bool gray)
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile =
        gray ? cmsCreateGrayProfile(&d65, linear) : cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(linear);
    return Saved(profile);
}

int SampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform)
{
    cmsDoTransform(transform, in, out, 1);
    return 1;
}

// An RGB profile of lookup tables both ways (sRGB sampled on a 17-point
// grid): no matrix, so Little CMS converts.
std::string LookupTableRgb()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    const cmsCIEXYZ white = {0.9642, 1.0, 0.8249};
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white);
    const struct
    {
        cmsHPROFILE from, to;
        cmsUInt32Number fromFormat, toFormat;
        cmsTagSignature tag;
    } ways[2] = {{srgb, lab, TYPE_RGB_16, TYPE_Lab_16, cmsSigAToB0Tag},
                 {lab, srgb, TYPE_Lab_16, TYPE_RGB_16, cmsSigBToA0Tag}};
    for (const auto& way : ways)
    {
        cmsHTRANSFORM t = cmsCreateTransform(way.from, way.fromFormat, way.to, way.toFormat,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
        cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
        cmsStageSampleCLut16bit(grid, SampleThrough, t, 0);
        cmsPipelineInsertStage(lut, cmsAT_END, grid);
        cmsWriteTag(profile, way.tag, lut);
        cmsPipelineFree(lut);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return Saved(profile);
}

// Little CMS's own conversion of the pixels, as RGB bytes (gray expanded).
std::vector<int> Expected(const std::string& from, const std::string& to, bool gray,
                          const std::vector<float>& in)
{
    cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()));
    cmsHTRANSFORM t =
        cmsCreateTransform(a, gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT, b,
                           gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    EXPECT_NE(t, nullptr);
    std::vector<float> out(in.size());
    const std::size_t pixels = gray ? in.size() : in.size() / 3;
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    std::vector<int> rgb;
    for (const float v : out)
    {
        const int byte = static_cast<int>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255));
        rgb.insert(rgb.end(), gray ? 3 : 1, byte);
    }
    return rgb;
}

struct Case
{
    const char* name;
    std::string profile;
    bool gray;
    bool byMatrixAndCurves;
};

class ProfileConversionTest : public ::testing::TestWithParam<int>
{
};

std::vector<Case> Cases()
{
    // The Cineon curve is flat at its ends: Little CMS converts.
    return {{"Adobe RGB", ReadFile(kIcc + "compatibleWithAdobeRGB1998.icc"), false, true},
            {"sRGB", ReadFile(kIcc + "sRGB.icc"), false, true},
            {"L* RGB", ReadFile(kIcc + "LStar-RGB.icc"), false, true},
            {"Cineon log", ReadFile(kIcc + "CineonLog_M.icc"), false, false},
            {"lookup tables", LookupTableRgb(), false, false},
            {"gray", ReadFile(kIcc + "Gray.icc"), true, false}};
}

TEST_P(ProfileConversionTest, AgreesWithLittleCms)
{
    const Case c = Cases()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.profile.empty());
    const std::string from = LinearSrgb(c.gray);
    const auto conversion = ProfileConversion::Create(from, c.profile, c.gray);
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(conversion->ByMatrixAndCurves(), c.byMatrixAndCurves);

    // Linear values slightly beyond [0, 1] (XYB's reach past sRGB), dense
    // near black, where the curves are steepest; 1000 pixels, past the
    // conversion's chunks.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-0.3f, 1.2f);
    std::vector<float> in;
    const std::size_t pixels = 1000;
    for (std::size_t i = 0; i < pixels * (c.gray ? 1 : 3); ++i)
    {
        const float v = spread(random);
        in.push_back(i % 4 == 0 ? v * v * v * 0.01f : v);
    }
    const std::vector<int> expected = Expected(from, c.profile, c.gray, in);
    std::vector<unsigned char> bgr(pixels * 3);
    conversion->ToBgr(in.data(), pixels, bgr.data());
    int largest = 0;
    int off = 0;
    for (std::size_t p = 0; p < pixels; ++p)
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            const int d = std::abs(bgr[p * 3 + 2 - ch] - expected[p * 3 + ch]);
            largest = std::max(largest, d);
            off += d > 0;
        }
    }
    EXPECT_LE(largest, 1);
    EXPECT_LE(off, static_cast<int>(pixels * 3 / 100)) << "samples a level off";
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileConversionTest, ::testing::Range(0, 6));

// Adobe RGB's primaries and secondaries, green and cyan beyond sRGB's
// gamut, through linear sRGB (where they have negative parts, which a
// conversion clipping its input would lose) and back.
TEST(ProfileConversion, KeepsColoursBeyondSrgb)
{
    const std::string adobe = ReadFile(kIcc + "compatibleWithAdobeRGB1998.icc");
    const std::string linear = LinearSrgb(false);
    const std::vector<float> colours = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0};
    std::vector<float> in(colours.size());
    cmsHPROFILE a = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
    cmsHPROFILE b =
        cmsOpenProfileFromMem(linear.data(), static_cast<cmsUInt32Number>(linear.size()));
    cmsHTRANSFORM t =
        cmsCreateTransform(a, TYPE_RGB_FLT, b, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsDoTransform(t, colours.data(), in.data(), 6);
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    EXPECT_LT(in[3], -0.3f) << "Adobe RGB's green has no negative red in linear sRGB";

    const auto conversion = ProfileConversion::Create(linear, adobe, false);
    ASSERT_NE(conversion, nullptr);
    unsigned char bgr[18];
    conversion->ToBgr(in.data(), 6, bgr);
    for (int i = 0; i < 18; ++i)
    {
        EXPECT_NEAR(bgr[i / 3 * 3 + 2 - i % 3], colours[static_cast<std::size_t>(i)] * 255, 1)
            << "colour " << i / 3 << ", channel " << i % 3;
    }
}

TEST(ProfileConversion, RefusesWhatItCannotConvertTo)
{
    const std::string rgb = LinearSrgb(false);
    // Little CMS has no way into an input profile holding a table to XYZ
    // only.
    EXPECT_EQ(ProfileConversion::Create(rgb, ReadFile(VUDAV_LUT_ONLY_PROFILE), false), nullptr);
    EXPECT_EQ(ProfileConversion::Create(rgb, ReadFile(kIcc + "Gray.icc"), false), nullptr);
    EXPECT_EQ(ProfileConversion::Create(LinearSrgb(true), rgb, true), nullptr);
    EXPECT_EQ(ProfileConversion::Create(rgb, "not a profile", false), nullptr);
    EXPECT_EQ(ProfileConversion::Create(rgb, "", false), nullptr);
}
} // namespace
