// Apply against memcpy of the same bytes and OpenCV's saturating add.
#include "BenchFixtures.h"
#include "CImageColor.h"
#include "FormatLayout.h"
#include "kernels/KernelTargets.h"
#include "kernels/ScalarKernels.h"
#include "LBitmap.h"

#include <opencv2/core.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// BM_CvAdd writes the same offsets out by hand in byte order, so a change here must be made there
// too or the two no longer do the same work.
const tagColorInfo kOffsets{10, 0, -10};

// The floor for the other figures: one copy of the whole image, row padding included, with no
// arithmetic on the bytes.
void BM_Memcpy(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    const unsigned char* source = image.Lock(0, image.height);
    // Allocated and zero-filled before the loop, so the timing holds neither the allocation nor
    // the first touch of its pages.
    std::vector<unsigned char> destination(bench::ImageBytes(image));
    for (auto _ : state)
    {
        std::memcpy(destination.data(), source, destination.size());
        // Lets the buffer's address escape, so that the ClobberMemory after it forces the copied
        // bytes to be written; otherwise the compiler could drop a copy that nobody reads.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    image.Unlock(source);
    bench::CountImageBytes(state, image);
}

// Strip by strip, as ColorCorrection calls it.
template <class ApplyStrip> void ApplyInStrips(benchmark::State& state, ApplyStrip apply)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    const unsigned char* source = image.Lock(0, image.height);
    std::vector<unsigned char> destination(bench::ImageBytes(image));
    const std::uint32_t strip = bench::StripRows(image.height);
    for (auto _ : state)
    {
        for (std::uint32_t row = 0; row < image.height; row += strip)
        {
            // The last strip takes what is left. For 480 rows the strip is 480 / 50 = 9 rows: 53
            // strips cover 477 rows and the last one has 3.
            const std::uint32_t rows = std::min(strip, image.height - row);
            // Widened before the multiplication so the product is not cut to 32 bits. One offset
            // serves both buffers because the destination has the source's row pitch.
            const std::size_t offset = std::size_t(row) * image.bytesPerRow;
            apply(rows, source + offset, destination.data() + offset);
        }
        benchmark::ClobberMemory();
    }
    image.Unlock(source);
    bench::CountImageBytes(state, image);
}

// Layout and pattern are built once, ahead of the timed loop in ApplyInStrips, so the figure is
// that of the row kernel.
void BM_ApplyScalar(benchmark::State& state)
{
    kav::PixelLayout layout;
    kav::LayoutOf(IMAGE_FORMAT_RGB24, &layout);
    const kav::ApplyPattern pattern = kav::MakeApplyPattern(layout, kOffsets);
    // ApplyInStrips hands the callback a row count and two pointers, so the stride has to be
    // captured here.
    const std::uint32_t stride = bench::ImageFor(state).bytesPerRow;
    ApplyInStrips(state, [&](std::uint32_t rows, const unsigned char* in, unsigned char* out)
                  { kav::ApplyRowsScalar(in, out, rows, stride, pattern); });
}

// The same strips through the engine's public Apply, so its own work per call is timed on top of
// the kernel's. Create and SetColorValue come first and stay outside the timing.
void BM_Apply(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    CImageColor engine;
    engine.Create(image.format, image.width, 0, RowAlignment(image));
    engine.SetColorValue(kOffsets);
    ApplyInStrips(state, [&](std::uint32_t rows, const unsigned char* in, unsigned char* out)
                  { engine.Apply(rows, in, out); });
}

void BM_CvAdd(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    const unsigned char* rows = image.Lock(0, image.height);
    // A header over the locked rows, not a copy: bytesPerRow is the step that skips row padding,
    // and the lock must be held until the loop is done. The cast is there because cv::Mat takes a
    // non-const pointer; cv::add just reads its source.
    const cv::Mat source(int(image.height), int(image.width), CV_8UC3,
                         const_cast<unsigned char*>(rows), image.bytesPerRow);
    // Already has the size and type cv::add needs, so the call reuses this memory instead of
    // allocating in the loop.
    cv::Mat destination(source.size(), source.type());
    const cv::Scalar offsets(-10, 0, 10); // bytes B, G, R
    for (auto _ : state)
    {
        // For 8-bit samples cv::add saturates: 250 + 10 gives 255 and 5 - 10 gives 0.
        cv::add(source, offsets, destination);
        benchmark::ClobberMemory();
    }
    image.Unlock(rows);
    bench::CountImageBytes(state, image);
}
} // namespace

namespace bench
{
// Apply and the channel-sum scan on each kernel target the CPU runs, so the
// targets can be compared in one run: BM_Apply_<target>, BM_Sums_<target>.
void RegisterTargetBenchmarks()
{
    for (const kav::KernelTarget* target : kav::RunnableTargets())
    {
        // The callback runs after this loop has ended, so it captures the target pointer by value;
        // a reference to the loop variable would dangle.
        benchmark::RegisterBenchmark(
            (std::string("BM_Apply_") + target->name).c_str(),
            [target](benchmark::State& state)
            {
                kav::PixelLayout layout;
                kav::LayoutOf(IMAGE_FORMAT_RGB24, &layout);
                const kav::ApplyPattern pattern = kav::MakeApplyPattern(layout, kOffsets);
                const std::uint32_t stride = bench::ImageFor(state).bytesPerRow;
                ApplyInStrips(state,
                              [&](std::uint32_t rows, const unsigned char* in, unsigned char* out)
                              { target->applyRows(in, out, rows, stride, pattern); });
            })
            ->Apply(ImageSizes);
        benchmark::RegisterBenchmark((std::string("BM_Sums_") + target->name).c_str(),
                                     [target](benchmark::State& state)
                                     {
                                         const BitmapBuffer& image = bench::ImageFor(state);
                                         kav::PixelLayout layout;
                                         kav::LayoutOf(IMAGE_FORMAT_RGB24, &layout);
                                         const unsigned char* rows = image.Lock(0, image.height);
                                         for (auto _ : state)
                                         {
                                             // Zeroed for each pass so that every call starts from
                                             // the same state. The totals need 64 bits: 6000 x
                                             // 4000 samples of 255 make 6,120,000,000, more than
                                             // 32 bits hold.
                                             std::uint64_t sums[3] = {0, 0, 0};
                                             target->sumRows(rows, image.height, image.bytesPerRow,
                                                             image.width, layout, sums);
                                             benchmark::DoNotOptimize(sums);
                                         }
                                         image.Unlock(rows);
                                         bench::CountImageBytes(state, image);
                                     })
            ->Apply(ImageSizes);
    }
}
} // namespace bench

// These four register during static initialisation, before main adds the per-target ones through
// RegisterTargetBenchmarks.
BENCHMARK(BM_Memcpy)->Apply(bench::ImageSizes);
BENCHMARK(BM_ApplyScalar)->Apply(bench::ImageSizes);
BENCHMARK(BM_Apply)->Apply(bench::ImageSizes);
BENCHMARK(BM_CvAdd)->Apply(bench::ImageSizes);
