// CImageColor: defaults, Create and its stride rule, AddData, the strength.
#include "CImageColor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Pins down the state that CImageColor keeps between calls: geometry and row buffer from Create,
// fill level from AddData, and offsets, strength and mean, which outlive a new Create. Stride
// cases run as a parameterized test; the others drive a fresh engine through short call sequences
// and read the state back through its getters. Create must come before AddData, and a strip marked
// STAGE_FIRST restarts the fill that later strips continue.
struct StrideCase
{
    ImageFormat format;
    kav_ulong width;
    unsigned alignment;
    std::uint32_t stride;
};

// GoogleTest finds this by argument type and prints it for a failing parameter, in place of a dump
// of the struct's bytes.
void PrintTo(const StrideCase& c, std::ostream* os)
{
    *os << "format " << c.format << " width " << c.width << " alignment " << c.alignment;
}

class StrideTest : public ::testing::TestWithParam<StrideCase>
{
};

TEST_P(StrideTest, CreateDerivesStride)
{
    const StrideCase c = GetParam();
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(c.format, c.width, 3, c.alignment));
    EXPECT_EQ(c.stride, engine.GetStride());
    EXPECT_EQ(c.format, engine.GetFormat());
}

// The expected strides fit (n + a - 1) & ~(a - 1), with n the pixel bytes of a row and a the
// alignment. This rounds up to a multiple only when a is a power of two: for n = 15, a = 3 it
// gives 17 & ~2 = 17. Alignment 0 makes the mask 0 and so the stride 0. In the last case n is
// 0x08000000 * 4 = 2^29, just past the 29 bits kept.
INSTANTIATE_TEST_SUITE_P(
    Formats, StrideTest,
    ::testing::Values(
        StrideCase{IMAGE_FORMAT_RGB24, 5, 2, 16}, StrideCase{IMAGE_FORMAT_RGB24, 1, 2, 4},
        StrideCase{IMAGE_FORMAT_RGB24, 2, 3, 8}, StrideCase{IMAGE_FORMAT_RGB24, 3, 4, 12},
        StrideCase{IMAGE_FORMAT_RGB24, 4, 1, 12}, StrideCase{IMAGE_FORMAT_RGB24, 5, 4, 16},
        StrideCase{IMAGE_FORMAT_RGB24, 5, 3, 17}, StrideCase{IMAGE_FORMAT_RGB24, 639, 2, 1918},
        StrideCase{IMAGE_FORMAT_BGRX32, 5, 1, 20}, StrideCase{IMAGE_FORMAT_BGRX32, 5, 4, 20},
        StrideCase{IMAGE_FORMAT_BGRX32, 5, 8, 24}, StrideCase{IMAGE_FORMAT_RGB24_ALT, 7, 2, 22},
        StrideCase{IMAGE_FORMAT_XRGB32, 3, 0, 0}, StrideCase{IMAGE_FORMAT_RGB24, 0, 4, 0},
        // Only the low 29 bits survive the rounding.
        StrideCase{IMAGE_FORMAT_XRGB32, 0x08000000u, 1, 0}));

TEST(ImageColorTest, NewObjectHasDefaults)
{
    CImageColor engine;
    EXPECT_EQ(IMAGE_FORMAT_NONE, engine.GetFormat());
    EXPECT_EQ(0u, engine.GetStride());
    EXPECT_FLOAT_EQ(0.5f, engine.GetCParam());
    // -1 means that no estimate has been made; an estimate of an empty area stores 0 instead.
    EXPECT_EQ(-1.0f, engine.GetMean());
    const tagColorInfo color = engine.GetColorValue();
    EXPECT_EQ(0, color.channel0);
    EXPECT_EQ(0, color.channel1);
    EXPECT_EQ(0, color.channel2);
    unsigned char row[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, engine.AddData(1, row, STAGE_FIRST)) << "no buffer before Create";
}

TEST(ImageColorTest, RejectedFormatKeepsGeometryAndLaterCreateSucceeds)
{
    for (ImageFormat bad : {ImageFormat(5), ImageFormat(-1), ImageFormat(7), ImageFormat(1000)})
    {
        CImageColor engine;
        ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 4, 2, 1));
        // 24 bytes serve both layouts used below: 2 rows of 12 and 3 rows of 8.
        const unsigned char rows[24] = {};
        ASSERT_EQ(1, engine.AddData(1, rows, STAGE_FIRST));
        EXPECT_EQ(0, engine.Create(bad, 9, 9, 1));
        EXPECT_EQ(IMAGE_FORMAT_NONE, engine.GetFormat());
        EXPECT_EQ(0u, engine.GetFilled());
        EXPECT_EQ(12u, engine.GetStride()) << "old stride stays";
        // Two rows need all 24 bytes of the old buffer, so they fit only because the rejected
        // Create set the fill back to 0; after the earlier 12 bytes they would be refused.
        EXPECT_EQ(1, engine.AddData(2, rows, STAGE_MIDDLE)) << "old buffer stays";
        EXPECT_EQ(1, engine.Create(IMAGE_FORMAT_BGRX32, 2, 3, 1));
        EXPECT_EQ(8u, engine.GetStride());
        EXPECT_EQ(1, engine.AddData(3, rows, STAGE_FIRST));
        EXPECT_EQ(0, engine.AddData(1, rows, STAGE_MIDDLE)) << "capacity is 3 rows";
    }
}

TEST(ImageColorTest, CreateLeavesOffsetsStrengthAndMean)
{
    CImageColor engine;
    engine.SetColorValue({5, -6, 7});
    engine.SetCParam(2.0f);
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 1, 1, 1));
    const unsigned char pixel[3] = {0, 0, 255};
    // The estimate has to follow this strip, since STAGE_FIRST resets the mean to -1. It leaves a
    // mean other than that default, so a Create that reset it would be noticed.
    ASSERT_EQ(1, engine.AddData(1, pixel, STAGE_FIRST));
    tagColorInfo out{};
    ASSERT_EQ(1, engine.GetBestColor(&out));
    const float mean = engine.GetMean();
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 2, 2, 1));
    EXPECT_EQ(mean, engine.GetMean());
    EXPECT_EQ(2.0f, engine.GetCParam());
    // These are still the offsets set at the start: GetBestColor reports its proposal through the
    // out parameter and does not store it as the engine's offsets.
    EXPECT_EQ(5, engine.GetColorValue().channel0);
    EXPECT_EQ(-6, engine.GetColorValue().channel1);
    EXPECT_EQ(7, engine.GetColorValue().channel2);
}

TEST(ImageColorTest, AddDataFillsUpToCapacity)
{
    CImageColor engine;
    // Two pixels take 6 bytes, which alignment 3 turns into 8, so the capacity is 80 bytes: 4 rows
    // fill 32 and 6 more fill it exactly.
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 2, 10, 3)); // stride 8
    std::vector<unsigned char> rows(8 * 11, 7);
    EXPECT_EQ(1, engine.AddData(4, rows.data(), STAGE_FIRST));
    EXPECT_EQ(32u, engine.GetFilled());
    EXPECT_EQ(1, engine.AddData(6, rows.data(), STAGE_MIDDLE));
    EXPECT_EQ(80u, engine.GetFilled());
    // One more row would need 88 bytes. A refused strip is not copied in part, so the fill level
    // stays at 80.
    EXPECT_EQ(0, engine.AddData(1, rows.data(), STAGE_LAST));
    EXPECT_EQ(80u, engine.GetFilled());
    EXPECT_EQ(1, engine.AddData(0, nullptr, STAGE_LAST)) << "an empty strip at the end fits";
}

TEST(ImageColorTest, FirstStripStartsOverEvenWhenItDoesNotFit)
{
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 1, 2, 1)); // stride 3
    const unsigned char rows[9] = {0, 0, 255, 0, 0, 255, 1, 1, 1};
    ASSERT_EQ(1, engine.AddData(2, rows, STAGE_FIRST));
    tagColorInfo out{};
    ASSERT_EQ(1, engine.GetBestColor(&out));
    ASSERT_NE(-1.0f, engine.GetMean());
    // Three rows need 9 bytes and the buffer holds 6. The restart happens before the size check,
    // so the refused strip still costs the rows and the mean held so far.
    EXPECT_EQ(0, engine.AddData(3, rows, STAGE_FIRST));
    EXPECT_EQ(0u, engine.GetFilled());
    EXPECT_EQ(-1.0f, engine.GetMean());
}

TEST(ImageColorTest, UnknownStageChangesNothing)
{
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 1, 4, 1));
    const unsigned char rows[6] = {};
    ASSERT_EQ(1, engine.AddData(1, rows, STAGE_FIRST));
    // A second row would fit, 6 of 12 bytes, so the refusal comes from the stage value alone.
    EXPECT_EQ(0, engine.AddData(1, rows, FilterStage(3)));
    EXPECT_EQ(0, engine.AddData(1, rows, FilterStage(-1)));
    EXPECT_EQ(3u, engine.GetFilled());
}

TEST(ImageColorTest, HugeStripNeverWrapsIntoTheBuffer)
{
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_BGRX32, 4, 4, 1)); // stride 16, capacity 64
    const unsigned char rows[16] = {};
    ASSERT_EQ(1, engine.AddData(1, rows, STAGE_FIRST));
    // 0x10000000 rows of 16 bytes are 2^32 bytes: 0 when wrapped to 32 bits.
    EXPECT_EQ(0, engine.AddData(0x10000000u, rows, STAGE_MIDDLE));
    // This product wraps to 0xFFFFFFF0 in 32 bits, and adding the 16 bytes already held wraps
    // again to 0, so the sum needs a wider type as well as the product.
    EXPECT_EQ(0, engine.AddData(0xFFFFFFFFu, rows, STAGE_MIDDLE));
    EXPECT_EQ(16u, engine.GetFilled());
}

TEST(ImageColorTest, ZeroStrideGivesEmptyBuffer)
{
    CImageColor engine;
    // Alignment 0 gives stride 0, so three rows amount to no bytes and the null source below is
    // accepted.
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 5, 3, 0));
    EXPECT_EQ(0u, engine.GetStride());
    EXPECT_EQ(1, engine.AddData(3, nullptr, STAGE_FIRST));
    EXPECT_EQ(0u, engine.GetFilled());
}

TEST(ImageColorTest, StrengthIsStoredAsGiven)
{
    CImageColor engine;
    // The strength has no range limit of its own; extreme values are tamed later, when the
    // proposals are limited to -100..100.
    for (float value : {0.0f, -3.5f, 10.0f, 1e30f})
    {
        engine.SetCParam(value);
        EXPECT_EQ(value, engine.GetCParam());
    }
}

TEST(ImageColorTest, SetColorValueClamps)
{
    struct Case
    {
        tagColorInfo in, out;
    } cases[] = {
        {{150, -150, 7}, {100, -100, 7}},
        {{100, -100, 0}, {100, -100, 0}},
        {{101, -101, -99}, {100, -100, -99}},
        {{INT32_MIN, INT32_MAX, 1}, {-100, 100, 1}},
    };
    for (const Case& c : cases)
    {
        CImageColor engine;
        engine.SetColorValue(c.in);
        const tagColorInfo got = engine.GetColorValue();
        EXPECT_EQ(c.out.channel0, got.channel0);
        EXPECT_EQ(c.out.channel1, got.channel1);
        EXPECT_EQ(c.out.channel2, got.channel2);
    }
}
} // namespace
