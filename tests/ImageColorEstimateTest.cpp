// CImageColor::GetBestColor: the gray-world estimate and its areas.
#include "CImageColor.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// An engine holding rows of format-3 pixels, given in memory order (B, G, R).
struct Buffered
{
    CImageColor engine;
    Buffered(kav_ulong width, kav_ulong rows, const Bytes& data)
    {
        EXPECT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, width, rows, 1));
        EXPECT_EQ(1, engine.AddData(rows, data.data(), STAGE_FIRST));
    }
    tagColorInfo Estimate(const tagIMAGE_RECT* area = nullptr)
    {
        tagColorInfo out{-7, -7, -7};
        EXPECT_EQ(1, engine.GetBestColor(&out, area));
        return out;
    }
};

void ExpectColor(tagColorInfo expected, tagColorInfo got)
{
    EXPECT_EQ(expected.channel0, got.channel0);
    EXPECT_EQ(expected.channel1, got.channel1);
    EXPECT_EQ(expected.channel2, got.channel2);
}

TEST(EstimateTest, TwoByTwoExample)
{
    Buffered b(2, 2, {10, 20, 200, 30, 40, 100, 50, 60, 70, 90, 80, 250});
    ExpectColor({-35, 16, 19}, b.Estimate());
    EXPECT_EQ(float((155.0f + 50.0f + 45.0f) / 3.0), b.engine.GetMean());
    ExpectColor({-35, 16, 19}, b.Estimate()); // repeatable on the same rows
}

TEST(EstimateTest, SinglePixels)
{
    struct Case
    {
        Bytes pixel;
        float strength;
        tagColorInfo expected;
    } cases[] = {
        {{0, 128, 255}, 0.5f, {-63, 0, 63}},
        {{0, 0, 255}, 0.5f, {-85, 42, 42}},
        {{0, 0, 255}, 10.0f, {-100, 100, 100}},
        {{0, 0, 255}, 0.0f, {0, 0, 0}},
        {{0, 0, 255}, 1e30f, {-100, 100, 100}},
        {{0, 0, 255}, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}},
        {{0, 0, 255}, -std::numeric_limits<float>::infinity(), {100, -100, -100}},
        {{77, 77, 77}, 0.5f, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Buffered b(1, 1, c.pixel);
        b.engine.SetCParam(c.strength);
        ExpectColor(c.expected, b.Estimate());
    }
}

TEST(EstimateTest, MatchesTheScriptExample)
{
    Bytes rows;
    for (int i = 0; i < 100; ++i)
    {
        rows.insert(rows.end(), {200, 150, 100});
    }
    Buffered b(10, 10, rows);
    ExpectColor({25, 0, -25}, b.Estimate());
}

TEST(EstimateTest, LargeImageSumsAreExact)
{
    // 4 million pixels: single-precision sums would drift to -48, 0, 48.
    const kav_ulong side = 2000;
    Bytes rows(std::size_t(side) * side * 3);
    for (std::size_t i = 0; i < rows.size(); i += 3)
    {
        rows[i] = 0, rows[i + 1] = 100, rows[i + 2] = 200;
    }
    Buffered b(side, side, rows);
    ExpectColor({-50, 0, 50}, b.Estimate());
    EXPECT_FLOAT_EQ(100.0f, b.engine.GetMean());
}

// Four rows of width 2, bytes in memory order: rows 0 and 1 all (10, 20, 30),
// row 2 all (0, 0, 90), row 3 all (60, 0, 0).
Bytes FourRows()
{
    Bytes rows;
    for (const Bytes& pixel : {Bytes{10, 20, 30}, Bytes{0, 0, 90}, Bytes{60, 0, 0}})
    {
        const int count = pixel[0] == 10 ? 4 : 2;
        for (int i = 0; i < count; ++i)
        {
            rows.insert(rows.end(), pixel.begin(), pixel.end());
        }
    }
    return rows;
}

TEST(EstimateTest, Rectangles)
{
    struct Case
    {
        tagIMAGE_RECT area;
        tagColorInfo expected;
    } cases[] = {
        {{0, 2, 2, 10}, {-10, 12, -2}}, // rows clipped to the buffered four
        {{0, 0, 2, 2}, {-5, 0, 5}},     // rows 0 and 1 only
        {{1, 2, 2, 4}, {-10, 12, -2}},  // one column
        {{2, 0, 1, 4}, {0, 0, 0}},      // right < left: wrapped count, nothing read
        {{0, 0, 50, 2}, {-5, 0, 5}},    // columns past the width are not counted
        {{1, 1, 1, 3}, {0, 0, 0}},      // empty: left == right
        {{0, 3, 2, 3}, {0, 0, 0}},      // empty: top == bottom
        {{0, 7, 2, 9}, {0, 0, 0}},      // empty: both past the buffered rows
        {{5, 0, 9, 4}, {0, 0, 0}},      // empty: all columns past the width
    };
    for (const Case& c : cases)
    {
        Buffered b(2, 4, FourRows());
        ExpectColor(c.expected, b.Estimate(&c.area));
    }
}

TEST(EstimateTest, EmptyAreaStoresGrayZero)
{
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 3, 3, 1));
    tagColorInfo out{9, 9, 9};
    EXPECT_EQ(1, engine.GetBestColor(&out)) << "nothing buffered";
    ExpectColor({0, 0, 0}, out);
    EXPECT_EQ(0.0f, engine.GetMean());
}

TEST(EstimateTest, NullOutChangesNothing)
{
    Buffered b(1, 1, {0, 0, 255});
    EXPECT_EQ(0, b.engine.GetBestColor(nullptr));
    EXPECT_EQ(-1.0f, b.engine.GetMean());
}

TEST(EstimateTest, FourByteFormatsIgnoreThePassThroughByte)
{
    struct Case
    {
        ImageFormat format;
        Bytes pixel; // logical channels (255, 0, 0); pass-through byte 99
    } cases[] = {
        {IMAGE_FORMAT_XRGB32, {99, 255, 0, 0}},
        {IMAGE_FORMAT_BGRX32, {0, 0, 255, 99}},
        {IMAGE_FORMAT_XBRG32, {99, 0, 255, 0}},
    };
    for (const Case& c : cases)
    {
        CImageColor engine;
        ASSERT_EQ(1, engine.Create(c.format, 1, 1, 1));
        ASSERT_EQ(1, engine.AddData(1, c.pixel.data(), STAGE_FIRST));
        tagColorInfo out{};
        ASSERT_EQ(1, engine.GetBestColor(&out));
        ExpectColor({-85, 42, 42}, out);
    }
}

TEST(EstimateTest, PaddingIsNotMeasured)
{
    // Width 1 in a stride of 4 (alignment 2): the padding byte holds 255.
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 1, 2, 2));
    ASSERT_EQ(4u, engine.GetStride());
    const Bytes rows = {10, 10, 10, 255, 10, 10, 10, 255};
    ASSERT_EQ(1, engine.AddData(2, rows.data(), STAGE_FIRST));
    tagColorInfo out{};
    ASSERT_EQ(1, engine.GetBestColor(&out));
    ExpectColor({0, 0, 0}, out);
    EXPECT_FLOAT_EQ(10.0f, engine.GetMean());
}
// An engine that keeps only row sums gives the same estimates of whole
// rows as one that keeps the rows, for every format and a row stride with
// padding; areas of some columns need the rows and give 0.
TEST(EstimateTest, RowSumsOnlyEstimateWholeRows)
{
    std::mt19937 random(11);
    for (ImageFormat format : {IMAGE_FORMAT_XRGB32, IMAGE_FORMAT_BGRX32, IMAGE_FORMAT_XBRG32,
                               IMAGE_FORMAT_RGB24, IMAGE_FORMAT_RGB24_ALT})
    {
        SCOPED_TRACE(static_cast<int>(format));
        const kav_ulong width = 37, height = 23;
        CImageColor kept, summed;
        summed.KeepRows(false);
        ASSERT_EQ(1, kept.Create(format, width, height, 8));
        ASSERT_EQ(1, summed.Create(format, width, height, 8));
        ASSERT_EQ(kept.GetStride(), summed.GetStride());
        const Bytes rows = RandomBytes(random, std::size_t(height) * kept.GetStride());
        // Strips of 5 rows, the last one shorter, as the script functions hand them.
        for (kav_ulong row = 0; row < height; row += 5)
        {
            const kav_ulong count = std::min<kav_ulong>(5, height - row);
            const FilterStage stage = row == 0 ? STAGE_FIRST : STAGE_MIDDLE;
            const unsigned char* strip = rows.data() + std::size_t(row) * kept.GetStride();
            ASSERT_EQ(1, kept.AddData(count, strip, stage));
            ASSERT_EQ(1, summed.AddData(count, strip, stage));
        }
        EXPECT_EQ(kept.GetFilled(), summed.GetFilled());
        EXPECT_EQ(0, summed.AddData(1, rows.data(), STAGE_LAST)); // full: refused alike
        EXPECT_EQ(0, kept.AddData(1, rows.data(), STAGE_LAST));

        const tagIMAGE_RECT someRows{0, 3, width, 17};
        for (const tagIMAGE_RECT* area : {static_cast<const tagIMAGE_RECT*>(nullptr), &someRows})
        {
            tagColorInfo a{}, b{};
            ASSERT_EQ(1, kept.GetBestColor(&a, area));
            ASSERT_EQ(1, summed.GetBestColor(&b, area));
            ExpectColor(a, b);
            EXPECT_FLOAT_EQ(kept.GetMean(), summed.GetMean());
        }
        const tagIMAGE_RECT someColumns{1, 0, 5, height};
        tagColorInfo out{7, 7, 7};
        EXPECT_EQ(1, kept.GetBestColor(&out, &someColumns));
        EXPECT_EQ(0, summed.GetBestColor(&out, &someColumns));
    }
}

// Rows too narrow for row sums are kept: every area can still be measured.
TEST(EstimateTest, NarrowRowsAreKeptAllTheSame)
{
    CImageColor engine;
    engine.KeepRows(false);
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 2, 4, 1));
    const Bytes rows = FourRows();
    ASSERT_EQ(1, engine.AddData(4, rows.data(), STAGE_FIRST));
    const tagIMAGE_RECT oneColumn{1, 2, 2, 4};
    tagColorInfo out{};
    ASSERT_EQ(1, engine.GetBestColor(&out, &oneColumn));
    ExpectColor({-10, 12, -2}, out);
}
} // namespace
