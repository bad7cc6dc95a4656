// Fuzz target: every colour kernel this CPU runs against the scalar
// reference, on the same rows. Each input is one call:
//   kernel byte (apply, sum, copy and sum, sum each row without a copy),
//   format (0 to 4), stride, rows,
//   pixels per row, three offsets, the start's offset from an aligned
//   block (0 to 63) and a pattern seed.
// Buffers end exactly where the call may stop, so AddressSanitizer sees any
// read or write past them; the vector kernels must match the reference to
// the byte.
#include "FormatLayout.h"
#include "FuzzInput.h"
#include "kernels/KernelTargets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Rows of up to this many bytes, above the size from which Apply streams.
constexpr std::uint64_t kMaxBytes = 1u << 20;

// size bytes starting misalign bytes into a 64-byte aligned block, which
// ends with them.
class Block
{
public:
    Block(std::size_t size, std::size_t misalign)
        : m_storage(new (std::align_val_t(64)) std::uint8_t[misalign + size]),
          m_data(m_storage.get() + misalign), m_size(size)
    {
    }

    std::uint8_t* Data() { return m_size == 0 ? nullptr : m_data; }
    std::size_t Size() const { return m_size; }

private:
    struct Free
    {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::unique_ptr<std::uint8_t[], Free> m_storage;
    std::uint8_t* m_data;
    std::size_t m_size;
};

std::int32_t Clamp100(std::int32_t v)
{
    return std::clamp(v, -100, 100);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int kernel = in.Byte() % 4;
    kav::PixelLayout layout;
    kav::LayoutOf(static_cast<ImageFormat>(in.Byte() % 5), &layout);
    const std::uint32_t stride = in.Sized();
    const std::uint32_t rows = in.Sized();
    const std::uint32_t pixelsWanted = in.Sized();
    const tagColorInfo offsets{Clamp100(in.SignedSized()), Clamp100(in.SignedSized()),
                               Clamp100(in.SignedSized())};
    const std::size_t misalign = in.Byte() % 64;
    const std::uint32_t seed = in.Byte();
    const std::uint64_t bytes = std::uint64_t(stride) * rows;
    if (bytes == 0 || bytes > kMaxBytes)
    {
        return 0; // no kernel runs on no rows
    }
    // The engine never asks for more pixels than a row holds.
    const std::uint32_t pixels = std::min(pixelsWanted, stride / layout.bytesPerPixel);

    Block source(static_cast<std::size_t>(bytes), misalign);
    fuzz::FillPattern(source.Data(), source.Size(), seed);
    const std::vector<const kav::KernelTarget*> targets = kav::RunnableTargets();
    const kav::ApplyPattern pattern = kav::MakeApplyPattern(layout, offsets);

    std::vector<std::uint8_t> expectedRows;
    std::uint64_t expectedSums[3] = {0, 0, 0};
    std::vector<std::uint64_t> expectedRowSums;
    for (std::size_t t = 0; t < targets.size(); ++t)
    {
        const kav::KernelTarget& target = *targets[t];
        Block destination(static_cast<std::size_t>(bytes), (misalign * 7 + t) % 64);
        if (destination.Size() != 0)
        {
            std::memset(destination.Data(), 0xEE, destination.Size());
        }
        std::uint64_t sums[3] = {1, 2, 3};
        std::vector<std::uint64_t> rowSums(std::size_t(rows) * 3, 0xABAB);
        switch (kernel)
        {
        case 0:
            if (rows > 0 && stride > 0)
            {
                target.applyRows(source.Data(), destination.Data(), rows, stride, pattern);
            }
            break;
        case 1:
            if (rows > 0 && stride > 0)
            {
                target.sumRows(source.Data(), rows, stride, pixels, layout, sums);
            }
            break;
        case 2:
            if (rows > 0 && stride > 0)
            {
                target.copySumRows(source.Data(), destination.Data(), rows, stride, pixels, layout,
                                   rowSums.data());
            }
            break;
        default:
            if (rows > 0 && stride > 0)
            {
                target.copySumRows(source.Data(), nullptr, rows, stride, pixels, layout,
                                   rowSums.data());
            }
            break;
        }
        const std::vector<std::uint8_t> out(destination.Data(),
                                            destination.Data() + destination.Size());
        if (t == 0)
        {
            expectedRows = out;
            std::copy(sums, sums + 3, expectedSums);
            expectedRowSums = rowSums;
            continue;
        }
        FUZZ_CHECK(out == expectedRows);
        FUZZ_CHECK(std::equal(sums, sums + 3, expectedSums));
        FUZZ_CHECK(rowSums == expectedRowSums);
    }
    if (kernel == 2 && bytes != 0)
    {
        FUZZ_CHECK(std::memcmp(expectedRows.data(), source.Data(), expectedRows.size()) == 0);
    }
    return 0;
}
