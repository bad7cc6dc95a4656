// Every kernel target against the scalar reference, on random strips of
// every format, width 1..67, padding 0..7 and 0..5 rows, and on large
// strips that take the streaming stores and long runs.
#include "FormatLayout.h"
#include "kernels/KernelTargets.h"
#include "kernels/ScalarKernels.h"

#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace kav
{
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in kav beside
// KernelTarget. Without it a failing parameter would show as a bare address.
void PrintTo(const KernelTarget* target, std::ostream* os)
{
    *os << target->name;
}
} // namespace kav

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Over the first three entries every channel meets -100, 0 and 100 once, so a kernel that swaps
// channels or loses a sign differs from the reference.
const tagColorInfo kOffsets[] = {
    {-100, 0, 100}, {100, -100, 0}, {0, 100, -100}, {0, 0, 0}, {1, -1, 37}, {-55, 99, -3},
};

struct Geometry
{
    ImageFormat format;
    std::uint32_t width;
    std::uint32_t padding;
    std::uint32_t rows;
    // The input strip starts exactly this far past the boundary. Destinations use a multiple of it
    // modulo 64, so loads and stores are usually misaligned by different amounts.
    std::uint32_t misalignment; // of both strips, from a 64-byte boundary

    // Bytes from one row to the next, padding included: 3 bytes per pixel, width 5 and padding 1
    // give 16.
    std::uint32_t Stride(const kav::PixelLayout& layout) const
    {
        return layout.bytesPerPixel * width + padding;
    }
};

std::string Describe(const Geometry& g)
{
    return "format " + std::to_string(g.format) + ", width " + std::to_string(g.width) +
           ", padding " + std::to_string(g.padding) + ", rows " + std::to_string(g.rows) +
           ", misalignment " + std::to_string(g.misalignment);
}

// A strip of random rows placed at a chosen distance from a 64-byte boundary.
struct Strip
{
    Bytes storage;
    // Points into storage, so a copied Strip would still refer to the buffer of the one it was
    // copied from.
    std::uint8_t* data;

    // Reserves 64 spare bytes for reaching the boundary plus the misalignment. A strip of zero
    // rows therefore still has a real address to hand to the kernel.
    Strip(std::size_t bytes, std::uint32_t misalignment, const Bytes& content)
        : storage(bytes + 64 + misalignment)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        // For an address 16 past a boundary and misalignment 5, this skips 48 bytes and then 5
        // more. The outer modulo turns 64 into 0 when the address is already on a boundary.
        data = storage.data() + ((64 - address % 64) % 64) + misalignment;
        std::copy(content.begin(), content.end(), data);
    }
    Bytes Content(std::size_t bytes) const { return Bytes(data, data + bytes); }
};

// Compares entire strips, padding included, for each set of offsets. A mismatch returns from this
// helper only, so callers have to check HasFatalFailure themselves.
void ExpectApplyMatches(const kav::KernelTarget& target, const Geometry& g, std::mt19937& random)
{
    kav::PixelLayout layout;
    ASSERT_TRUE(kav::LayoutOf(g.format, &layout));
    const std::uint32_t stride = g.Stride(layout);
    const std::size_t bytes = std::size_t(stride) * g.rows;
    const Bytes source = RandomBytes(random, bytes);
    // Both destinations start from the same random bytes, so a byte that only one of the two
    // implementations writes shows up as a difference.
    const Bytes filler = RandomBytes(random, bytes);
    for (const tagColorInfo& offsets : kOffsets)
    {
        const kav::ApplyPattern pattern = kav::MakeApplyPattern(layout, offsets);
        Bytes expected = filler;
        kav::ApplyRowsScalar(source.data(), expected.data(), g.rows, stride, pattern);

        const Strip in(bytes, g.misalignment, source);
        // Misalignment 5 puts the destination 35 bytes past a boundary, while 0 keeps both strips
        // aligned.
        Strip out(bytes, (g.misalignment * 7) % 64, filler);
        target.applyRows(in.data, out.data, g.rows, stride, pattern);
        ASSERT_EQ(expected, out.Content(bytes))
            << Describe(g) << ", offsets " << offsets.channel0 << " " << offsets.channel1 << " "
            << offsets.channel2;
    }
}

// Checks two contracts: sumRows adds to the totals it is given, while copySumRows overwrites three
// sums per row and copies only when it has a destination.
void ExpectSumsMatch(const kav::KernelTarget& target, const Geometry& g, std::mt19937& random)
{
    kav::PixelLayout layout;
    ASSERT_TRUE(kav::LayoutOf(g.format, &layout));
    const std::uint32_t stride = g.Stride(layout);
    const std::size_t bytes = std::size_t(stride) * g.rows;
    const Bytes source = RandomBytes(random, bytes);
    const Strip in(bytes, g.misalignment, source);

    // Scans of every width from a few first columns on.
    for (std::uint32_t first = 0; first < 3 && first < g.width; ++first)
    {
        // At least 1, because the loop stops before first reaches the width; a strip of width 2 is
        // scanned from columns 0 and 1 only.
        const std::uint32_t pixels = g.width - first;
        // Distinct non-zero starting totals reveal a kernel that overwrites instead of adding, or
        // that mixes up the channels.
        std::uint64_t expected[3] = {7, 8, 9};
        std::uint64_t got[3] = {7, 8, 9};
        for (std::uint32_t r = 0; r < g.rows; ++r)
        {
            kav::SumChannelsScalar(source.data() + std::size_t(r) * stride +
                                       first * layout.bytesPerPixel,
                                   pixels, layout, expected);
        }
        // The scan starts inside the row but the stride still spans the whole row, so each row is
        // entered at the same column.
        target.sumRows(in.data + first * layout.bytesPerPixel, g.rows, stride, pixels, layout, got);
        for (int k = 0; k < 3; ++k)
        {
            ASSERT_EQ(expected[k], got[k])
                << Describe(g) << ", first column " << first << ", channel " << k;
        }
    }

    // The copy that sums each row on the way.
    std::vector<std::uint64_t> expectedRows(std::size_t(g.rows) * 3, 0);
    for (std::uint32_t r = 0; r < g.rows; ++r)
    {
        kav::SumChannelsScalar(source.data() + std::size_t(r) * stride, g.width, layout,
                               expectedRows.data() + std::size_t(r) * 3);
    }
    // Three spare entries follow the real sums, and the last must keep its 12345. The real entries
    // start at 12345 too, so they match only if the kernel stores its sums rather than adding
    // them.
    std::vector<std::uint64_t> gotRows(expectedRows.size() + 3, 12345);
    Strip out(bytes, (g.misalignment * 5) % 64, RandomBytes(random, bytes));
    target.copySumRows(in.data, out.data, g.rows, stride, g.width, layout, gotRows.data());
    ASSERT_EQ(source, out.Content(bytes)) << Describe(g);
    EXPECT_EQ(12345u, gotRows.back()) << "wrote past the rows' sums, " << Describe(g);
    // Drops the spare entries so that both vectors have the same length for the comparison.
    gotRows.resize(expectedRows.size());
    ASSERT_EQ(expectedRows, gotRows) << Describe(g);

    // Without a destination: the same sums, nothing copied.
    std::vector<std::uint64_t> sumsOnly(expectedRows.size() + 3, 12345);
    target.copySumRows(in.data, nullptr, g.rows, stride, g.width, layout, sumsOnly.data());
    EXPECT_EQ(12345u, sumsOnly.back()) << "wrote past the rows' sums, " << Describe(g);
    sumsOnly.resize(expectedRows.size());
    ASSERT_EQ(expectedRows, sumsOnly) << Describe(g);
}

// Every format, width 1..67, padding 0..7, rows 0..5.
std::vector<Geometry> SmallStrips()
{
    // 5 formats, 67 widths, 8 paddings and 6 row counts make 16080 strips.
    std::vector<Geometry> strips;
    for (int format = 0; format <= 4; ++format)
    {
        for (std::uint32_t width = 1; width <= 67; ++width)
        {
            for (std::uint32_t padding = 0; padding <= 7; ++padding)
            {
                // Zero rows is a case of its own: the kernel must accept an empty strip and leave
                // the sentinels alone.
                for (std::uint32_t rows = 0; rows <= 5; ++rows)
                {
                    strips.push_back(
                        {ImageFormat(format), width, padding, rows, (width + padding + rows) % 37});
                }
            }
        }
    }
    return strips;
}

// Strips above the streaming size, rows longer than the 16-bit lanes hold,
// and destinations off every alignment.
const Geometry kLargeStrips[] = {
    {IMAGE_FORMAT_RGB24, 6000, 0, 80, 0},     {IMAGE_FORMAT_RGB24, 6000, 0, 80, 16},
    {IMAGE_FORMAT_RGB24, 6000, 0, 80, 5},     {IMAGE_FORMAT_RGB24, 6001, 1, 60, 3},
    {IMAGE_FORMAT_RGB24_ALT, 4999, 3, 70, 9}, {IMAGE_FORMAT_BGRX32, 30000, 0, 9, 1},
    {IMAGE_FORMAT_XRGB32, 9000, 4, 30, 31},   {IMAGE_FORMAT_XBRG32, 70001, 2, 4, 63},
};

// The parameter is one runnable target. The scalar target is in that list as well, so it goes
// through the same checks.
class KernelPropertyTest : public ::testing::TestWithParam<const kav::KernelTarget*>
{
};

TEST_P(KernelPropertyTest, ApplyMatchesTheReferenceOnSmallStrips)
{
    // A fixed seed starts every target from the same generator state, which makes a failure
    // repeatable.
    std::mt19937 random(1);
    for (const Geometry& g : SmallStrips())
    {
        ExpectApplyMatches(*GetParam(), g, random);
        // Stops at the first mismatch; otherwise one broken kernel could report thousands of
        // strips.
        if (HasFatalFailure())
        {
            return;
        }
    }
}

TEST_P(KernelPropertyTest, SumsMatchTheReferenceOnSmallStrips)
{
    std::mt19937 random(2);
    for (const Geometry& g : SmallStrips())
    {
        ExpectSumsMatch(*GetParam(), g, random);
        if (HasFatalFailure())
        {
            return;
        }
    }
}

TEST_P(KernelPropertyTest, LargeStripsMatchTheReference)
{
    std::mt19937 random(3);
    for (const Geometry& g : kLargeStrips)
    {
        ExpectApplyMatches(*GetParam(), g, random);
        ExpectSumsMatch(*GetParam(), g, random);
        if (HasFatalFailure())
        {
            return;
        }
    }
}

TEST_P(KernelPropertyTest, SaturatedRowsSumExactly)
{
    // 255 in every byte of long rows: the most the 16-bit lanes ever hold.
    const Geometry g{IMAGE_FORMAT_RGB24, 40000, 0, 2, 0};
    kav::PixelLayout layout;
    ASSERT_TRUE(kav::LayoutOf(g.format, &layout));
    // Each row is 40000 pixels of 255, so 16-bit partial sums have to be widened many times before
    // the row ends.
    const Bytes rows(std::size_t(g.Stride(layout)) * g.rows, 255);
    std::uint64_t sums[3] = {0, 0, 0};
    GetParam()->sumRows(rows.data(), g.rows, g.Stride(layout), g.width, layout, sums);
    for (std::uint64_t sum : sums)
    {
        // 20400000 per channel, far beyond 16 bits.
        EXPECT_EQ(255u * 40000u * 2u, sum);
    }
}

// The target's name becomes the test's suffix, so names have to be unique and limited to
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Targets, KernelPropertyTest, ::testing::ValuesIn(kav::RunnableTargets()),
                         [](const ::testing::TestParamInfo<const kav::KernelTarget*>& info)
                         { return std::string(info.param->name); });

// Relies on the order of RunnableTargets: scalar comes first and the widest target last.
TEST(KernelDispatchTest, EngineRunsTheWidestTargetUnlessScalarIsForced)
{
    const std::vector<const kav::KernelTarget*> targets = kav::RunnableTargets();
    ASSERT_FALSE(targets.empty());
    EXPECT_STREQ("scalar", targets.front()->name);
#if defined(KAV_FORCE_SCALAR)
    const bool scalar = true;
#else
    const char* forced = std::getenv("KAV_FORCE_SCALAR");
    // Only the exact text "1" forces scalar; unset, empty or "0" leaves the widest target active.
    const bool scalar = forced != nullptr && std::string(forced) == "1";
#endif
    // Compares addresses, so ActiveTarget has to return an entry of the list itself and not a
    // copy.
    EXPECT_EQ(scalar ? targets.front() : targets.back(), &kav::ActiveTarget());
}
} // namespace
