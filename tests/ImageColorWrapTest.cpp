// Size computations that wrap at 32 bits never become a short buffer: the
// row buffer's capacity is the 32-bit product of height and stride, and a
// strip is measured in 64 bits against it, so whatever wraps is refused
// rather than copied past the end.
#include "CImageColor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct WrapCase
{
    const char* label;
    kav_ulong width;   // format 1: 4 bytes per pixel, alignment 1
    kav_ulong height;  // rows of the buffer
    kav_ulong rows;    // rows of the strip
    std::size_t strip; // bytes actually handed in
    int added;         // AddData's result
    std::uint32_t filled;
};

void PrintTo(const WrapCase& c, std::ostream* os)
{
    *os << c.label;
}

class RowBufferWrapTest : public ::testing::TestWithParam<WrapCase>
{
};

TEST_P(RowBufferWrapTest, StripIsRefusedOrFits)
{
    const WrapCase& c = GetParam();
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_BGRX32, c.width, c.height, 1));
    // Only as many bytes as the engine may read: AddressSanitizer reports
    // any copy past them.
    std::vector<unsigned char> strip(c.strip, 0x5A);
    EXPECT_EQ(c.added, engine.AddData(c.rows, strip.data(), STAGE_FIRST));
    EXPECT_EQ(c.filled, engine.GetFilled());
    tagColorInfo out{7, 7, 7};
    EXPECT_EQ(1, engine.GetBestColor(&out));
    EXPECT_EQ(0, out.channel0); // gray pixels, or nothing buffered
    EXPECT_EQ(0, out.channel1);
    EXPECT_EQ(0, out.channel2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RowBufferWrapTest,
    ::testing::Values(
        // 65536 rows of 65536 bytes: the capacity wraps to 0.
        WrapCase{"capacity wraps to nothing", 16384, 65536, 1, 65536, 0, 0},
        // 65537 rows of 65536 bytes: the capacity wraps to one row.
        WrapCase{"capacity wraps to one row", 16384, 65537, 1, 65536, 1, 65536},
        WrapCase{"two rows behind a one-row capacity", 16384, 65537, 2, 65536, 0, 0},
        // 2^28 rows of 16 bytes are 2^32 bytes, 0 in 32 bits.
        WrapCase{"strip of 2^32 bytes", 4, 4, 0x10000000u, 64, 0, 0},
        // 2^28 + 1 rows of 16 bytes wrap to 16 bytes in 32 bits.
        WrapCase{"strip wrapping to one row", 4, 4, 0x10000001u, 64, 0, 0},
        WrapCase{"strip that fits exactly", 4, 4, 4, 64, 1, 64}));

TEST(RowBufferWrapTest, FilledBufferRefusesAWrappingStrip)
{
    CImageColor engine;
    ASSERT_EQ(1, engine.Create(IMAGE_FORMAT_BGRX32, 4, 4, 1));
    std::vector<unsigned char> rows(64, 0x11);
    ASSERT_EQ(1, engine.AddData(3, rows.data(), STAGE_FIRST));
    // 48 + (2^32 - 16) wraps to 32 in 32 bits, below the capacity of 64.
    EXPECT_EQ(0, engine.AddData(0x0FFFFFFFu, rows.data(), STAGE_MIDDLE));
    EXPECT_EQ(48u, engine.GetFilled());
    EXPECT_EQ(1, engine.AddData(1, rows.data(), STAGE_LAST));
    EXPECT_EQ(64u, engine.GetFilled());
}
} // namespace
