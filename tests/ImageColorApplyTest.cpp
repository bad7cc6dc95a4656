// CImageColor::Apply: byte mapping per format, saturation, the stride walk.
#include "CImageColor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Applies offsets to one strip and returns the destination bytes.
Bytes ApplyOnce(ImageFormat format, kav_ulong width, unsigned alignment, tagColorInfo offsets,
                const Bytes& source, kav_ulong rows, kav_ulong* covered = nullptr)
{
    CImageColor engine;
    EXPECT_EQ(1, engine.Create(format, width, rows, alignment));
    engine.SetColorValue(offsets);
    Bytes destination(source.size(), 0xEE);
    const kav_ulong result = engine.Apply(rows, source.data(), destination.data());
    if (covered != nullptr)
    {
        *covered = result;
    }
    return destination;
}

struct MappingCase
{
    ImageFormat format;
    Bytes in;
    Bytes out; // offsets 10, 20, -30
};

void PrintTo(const MappingCase& c, std::ostream* os)
{
    *os << "format " << c.format << " pixel of " << c.in.size() << " bytes";
}

class ApplyMappingTest : public ::testing::TestWithParam<MappingCase>
{
};

TEST_P(ApplyMappingTest, ChannelBytesGetTheirOffsets)
{
    const MappingCase c = GetParam();
    EXPECT_EQ(c.out, ApplyOnce(c.format, 1, 1, {10, 20, -30}, c.in, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ApplyMappingTest,
    ::testing::Values(
        // Format 0: channels at bytes 1, 2, 3; byte 0 passed through.
        MappingCase{IMAGE_FORMAT_XRGB32, {100, 100, 100, 100}, {100, 110, 120, 70}},
        // Format 1: channels at bytes 2, 1, 0; byte 3 passed through.
        MappingCase{IMAGE_FORMAT_BGRX32, {100, 100, 100, 100}, {70, 120, 110, 100}},
        // Format 2: channels at bytes 2, 3, 1; byte 0 passed through.
        MappingCase{IMAGE_FORMAT_XBRG32, {100, 100, 100, 100}, {100, 70, 110, 120}},
        MappingCase{IMAGE_FORMAT_RGB24, {100, 100, 100}, {70, 120, 110}},
        MappingCase{IMAGE_FORMAT_RGB24_ALT, {100, 100, 100}, {70, 120, 110}},
        // Pass-through bytes keep their value even at the extremes.
        MappingCase{IMAGE_FORMAT_BGRX32, {0, 250, 5, 255}, {0, 255, 15, 255}},
        MappingCase{IMAGE_FORMAT_XRGB32, {0, 250, 240, 20}, {0, 255, 255, 0}}));

TEST(ApplyTest, SaturatesAtBothEnds)
{
    // Bytes in memory order B, G, R: channel 0 is byte 2.
    EXPECT_EQ((Bytes{0, 100, 255}),
              ApplyOnce(IMAGE_FORMAT_RGB24, 1, 1, {10, 0, -10}, {5, 100, 250}, 1));
    EXPECT_EQ((Bytes{100, 100, 100}),
              ApplyOnce(IMAGE_FORMAT_RGB24, 1, 1, {100, 100, 100}, {0, 0, 0}, 1));
    EXPECT_EQ((Bytes{155, 155, 155}),
              ApplyOnce(IMAGE_FORMAT_RGB24, 1, 1, {-100, -100, -100}, {255, 255, 255}, 1));
    EXPECT_EQ((Bytes{0, 255, 0}),
              ApplyOnce(IMAGE_FORMAT_RGB24, 1, 1, {-150, 150, -150}, {99, 156, 100}, 1))
        << "offsets are clamped to 100 before they are added";
}

TEST(ApplyTest, ZeroOffsetsCopyThePixels)
{
    Bytes source(4 * 16);
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        source[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    EXPECT_EQ(source, ApplyOnce(IMAGE_FORMAT_RGB24, 5, 2, {0, 0, 0}, source, 4));
    EXPECT_EQ(source, ApplyOnce(IMAGE_FORMAT_XBRG32, 4, 1, {0, 0, 0}, source, 4));
}

TEST(ApplyTest, ReturnsCoveredBytes)
{
    kav_ulong covered = 0;
    ApplyOnce(IMAGE_FORMAT_RGB24, 5, 2, {1, 1, 1}, Bytes(48), 3, &covered); // stride 16
    EXPECT_EQ(48u, covered);

    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 5, 3, 2));
    EXPECT_EQ(0u, engine.Apply(0, nullptr, nullptr));
}

TEST(ApplyTest, WalksTheStrideNotTheWidth)
{
    // Width 3 in a stride of 12 (alignment 4): the padding at byte 9 holds a
    // whole pixel position and is corrected like a pixel.
    const Bytes source(12, 50);
    Bytes expected(12);
    for (int p = 0; p < 12; p += 3)
    {
        expected[p] = 45, expected[p + 1] = 50, expected[p + 2] = 55;
    }
    EXPECT_EQ(expected, ApplyOnce(IMAGE_FORMAT_RGB24, 3, 4, {5, 0, -5}, source, 1));
}

TEST(ApplyTest, TrailingBytesOfNoWholePixelAreCopied)
{
    // Width 5 with alignment 2 gives a stride of 16: five pixels and one
    // trailing byte per row, which arrives unchanged.
    Bytes source(32, 50);
    source[15] = 7;
    source[31] = 9;
    const Bytes out = ApplyOnce(IMAGE_FORMAT_RGB24, 5, 2, {10, 10, 10}, source, 2);
    EXPECT_EQ(7, out[15]);
    EXPECT_EQ(9, out[31]);
    EXPECT_EQ(60, out[14]);
    EXPECT_EQ(60, out[16]);
}

TEST(ApplyTest, RejectedFormatFailsAndWritesNothing)
{
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_RGB24, 4, 1, 1));
    ASSERT_EQ(0, engine.Create(ImageFormat(7), 4, 1, 1));
    const Bytes source(12, 1);
    Bytes destination(12, 0xEE);
    EXPECT_EQ(0xFFFFFFFFu, engine.Apply(1, source.data(), destination.data()));
    EXPECT_EQ(Bytes(12, 0xEE), destination);
    EXPECT_EQ(0u, engine.Apply(0, nullptr, nullptr));
}

TEST(ApplyTest, NeverCreatedObjectCoversNothing)
{
    CImageColor engine;
    unsigned char byte = 3;
    EXPECT_EQ(0u, engine.Apply(5, &byte, &byte));
    EXPECT_EQ(3, byte);
}
} // namespace
