// CImageColor's Apply and GetBestColor, on whatever target the engine runs,
// against the scalar reference kernels: random strips of every format,
// width 1..67, alignment 1..8 and 0..5 rows.
#include "CImageColor.h"
#include "FormatLayout.h"
#include "GrayWorld.h"
#include "kernels/ScalarKernels.h"

#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Compares the engine with plain reference kernels over a full grid of formats, widths, alignments
// and row counts. ForEveryCase hands each combination to a test's lambda, which creates a new
// engine, fills its buffers with random bytes and demands exactly equal results. The generator has
// a fixed seed but lives outside the lambda, so its state runs on from case to case: the bytes of
// one case depend on the cases before it. Describe names the failing combination in the message.
struct Case
{
    ImageFormat format;
    std::uint32_t width;
    std::uint32_t alignment;
    std::uint32_t rows;
};

std::string Describe(const Case& c)
{
    return "format " + std::to_string(c.format) + ", width " + std::to_string(c.width) +
           ", alignment " + std::to_string(c.alignment) + ", rows " + std::to_string(c.rows);
}

// Visits 5 * 67 * 8 * 6 = 16080 combinations, rows changing fastest. Changing the order or a range
// also changes which random bytes later cases get.
template <class Check> void ForEveryCase(Check check)
{
    for (int format = 0; format <= 4; ++format)
    {
        for (std::uint32_t width = 1; width <= 67; ++width)
        {
            for (std::uint32_t alignment = 1; alignment <= 8; ++alignment)
            {
                for (std::uint32_t rows = 0; rows <= 5; ++rows)
                {
                    check(Case{ImageFormat(format), width, alignment, rows});
                    // A failed ASSERT returns from the lambda only, so the loops have to be
                    // stopped here or they would run on through the remaining cases.
                    if (::testing::Test::HasFatalFailure())
                    {
                        return;
                    }
                }
            }
        }
    }
}

TEST(EnginePropertyTest, ApplyGivesTheReferenceBytes)
{
    std::mt19937 random(11);
    // The last set lies outside the limit of 100 and is stored as -100, 7, 100.
    const tagColorInfo offsets[] = {{-100, 0, 100}, {100, -100, 0}, {0, 0, 0}, {-150, 7, 250}};
    ForEveryCase(
        [&](const Case& c)
        {
            CImageColor engine;
            ASSERT_EQ(1, engine.Create(c.format, c.width, c.rows, c.alignment));
            kav::PixelLayout layout;
            ASSERT_TRUE(kav::LayoutOf(c.format, &layout));
            const std::size_t bytes = std::size_t(engine.GetStride()) * c.rows;
            const Bytes source = RandomBytes(random, bytes);
            for (const tagColorInfo& o : offsets)
            {
                engine.SetColorValue(o);
                // Both outputs start from the same filler, so a byte written on one side only
                // shows up as a difference, unless the value written is 0xAB itself.
                Bytes expected(bytes, 0xAB);
                // The pattern takes the offsets read back from the engine, already clamped; the
                // raw -150 and 250 would move the reference bytes further than the engine does.
                kav::ApplyRowsScalar(source.data(), expected.data(), c.rows, engine.GetStride(),
                                     kav::MakeApplyPattern(layout, engine.GetColorValue()));
                Bytes got(bytes, 0xAB);
                ASSERT_EQ(bytes, engine.Apply(c.rows, source.data(), got.data()));
                ASSERT_EQ(expected, got) << Describe(c);
            }
        });
}

// The reference estimate: scalar sums over the area, then the engine's
// formulas. Areas here lie inside the buffered rows and the width.
tagColorInfo ReferenceEstimate(const Bytes& rows, const kav::PixelLayout& layout,
                               std::uint32_t stride, const tagIMAGE_RECT& area, float strength,
                               float* gray)
{
    const std::uint32_t rowCount = area.bottom - area.top;
    const std::uint32_t columnCount = area.right - area.left;
    // The counts are unsigned, so callers must pass top <= bottom and left <= right. An empty area
    // gives gray 0 and no offsets, without reaching the kernels.
    if (rowCount == 0 || columnCount == 0)
    {
        *gray = 0.0f;
        return {0, 0, 0};
    }
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::uint32_t r = area.top; r < area.bottom; ++r)
    {
        kav::SumChannelsScalar(rows.data() + std::size_t(r) * stride +
                                   area.left * layout.bytesPerPixel,
                               columnCount, layout, sums);
    }
    tagColorInfo out{};
    *gray = kav::GrayWorldProposals(sums, columnCount, rowCount, strength, &out);
    return out;
}

TEST(EnginePropertyTest, EstimateGivesTheReferenceValues)
{
    std::mt19937 random(12);
    ForEveryCase(
        [&](const Case& c)
        {
            CImageColor engine;
            ASSERT_EQ(1, engine.Create(c.format, c.width, c.rows, c.alignment));
            // Even widths use a strength high enough to push many proposals into the limit of 100,
            // odd widths the default.
            engine.SetCParam(c.width % 2 == 0 ? 10.0f : 0.5f);
            kav::PixelLayout layout;
            ASSERT_TRUE(kav::LayoutOf(c.format, &layout));
            const std::uint32_t stride = engine.GetStride();
            // Random rows of a random colour cast, so proposals are not all 0.
            Bytes rows = RandomBytes(random, std::size_t(stride) * c.rows);
            for (std::size_t i = 0; i < rows.size(); i += 3)
            {
                rows[i] = static_cast<std::uint8_t>(rows[i] / 2);
            }
            // Two strips, as the script function hands them in.
            const std::uint32_t head = c.rows / 2;
            // With 5 rows the strips hold 2 and 3. With 0 or 1 row the first strip is empty and
            // must still be accepted.
            ASSERT_EQ(1, engine.AddData(head, rows.data(), STAGE_FIRST));
            ASSERT_EQ(1, engine.AddData(c.rows - head, rows.data() + std::size_t(head) * stride,
                                        STAGE_LAST));

            const std::uint32_t w = c.width;
            const tagIMAGE_RECT whole{0, 0, w, c.rows};
            // Fields run left, top, right, bottom. Width 1 makes the third area empty, and 1 % w
            // keeps the fourth one's left edge at 0 there. For width 67 the last area spans
            // columns 22 to 56, right edge excluded.
            const tagIMAGE_RECT areas[] = {
                whole,
                {0, head, w, c.rows},
                {0, 0, w - 1, c.rows},
                {1 % w, 0, w, c.rows},
                {w / 3, head, w / 3 + (w + 1) / 2, c.rows},
            };
            // Round -1 passes no area at all and must match the whole rectangle, which round 0
            // passes explicitly.
            for (int a = -1; a < int(std::size(areas)); ++a)
            {
                const tagIMAGE_RECT& area = a < 0 ? whole : areas[a];
                float gray = 0.0f;
                const tagColorInfo expected =
                    ReferenceEstimate(rows, layout, stride, area, engine.GetCParam(), &gray);
                tagColorInfo got{-7, -7, -7};
                ASSERT_EQ(1, engine.GetBestColor(&got, a < 0 ? nullptr : &area));
                ASSERT_EQ(expected.channel0, got.channel0) << Describe(c) << ", area " << a;
                ASSERT_EQ(expected.channel1, got.channel1) << Describe(c) << ", area " << a;
                ASSERT_EQ(expected.channel2, got.channel2) << Describe(c) << ", area " << a;
                // Exact float equality is intended: whole-number sums leave no room for rounding
                // that depends on the order of adding.
                ASSERT_EQ(gray, engine.GetMean()) << Describe(c) << ", area " << a;
            }
        });
}
} // namespace
