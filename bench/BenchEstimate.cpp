// The estimate against OpenCV's mean: AddData (the copy that also sums
// the rows), GetBestColor from those sums and by a scan, and the scalar
// reference scan.
#include "BenchFixtures.h"
#include "CImageColor.h"
#include "FormatLayout.h"
#include "kernels/ScalarKernels.h"
#include "LBitmap.h"

#include <opencv2/core.hpp>

namespace
{
// Buffers the image in strips, as GetAutoColor does.
void AddInStrips(CImageColor& engine, const BitmapBuffer& image)
{
    const std::uint32_t strip = bench::StripRows(image.height);
    // The loop's step switches the stage after the first strip, so each run over the image starts
    // with STAGE_FIRST. An image of 480 rows makes 54 calls, one STAGE_FIRST and 53 STAGE_MIDDLE.
    FilterStage stage = STAGE_FIRST;
    for (std::uint32_t row = 0; row < image.height; row += strip, stage = STAGE_MIDDLE)
    {
        const std::uint32_t rows = std::min(strip, image.height - row);
        // Locks just the strip at hand, so data points at its first row and needs no offset.
        const unsigned char* data = image.Lock(row, rows);
        engine.AddData(rows, data, stage);
        image.Unlock(data);
    }
}

// An engine that already holds the whole image: the constructor creates it for the full height and
// then adds the strips, in that order, so GetBestColor has rows to work on.
struct FilledEngine
{
    CImageColor engine;
    explicit FilledEngine(const BitmapBuffer& image)
    {
        engine.Create(image.format, image.width, image.height, RowAlignment(image));
        AddInStrips(engine, image);
    }
};

// The constructor has filled the engine once, so the loop times a refill of existing buffers, with
// a Lock and Unlock per strip included.
void BM_AddData(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    FilledEngine filled(image);
    for (auto _ : state)
    {
        AddInStrips(filled.engine, image);
        benchmark::ClobberMemory();
    }
    bench::CountImageBytes(state, image);
}

// Filled once, outside the timing; the loop asks the same engine again and again. With no area
// given, the answer comes from the sums that AddData kept.
void BM_GetBestColor(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    FilledEngine filled(image);
    tagColorInfo out{};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(filled.engine.GetBestColor(&out));
    }
    bench::CountImageBytes(state, image);
}

// All rows, all columns but the last: too narrow for the row sums.
void BM_GetBestColorScan(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    FilledEngine filled(image);
    // At 640 x 480 this is {0, 0, 639, 480}. One column less than the full width is enough to make
    // GetBestColor read the pixels again.
    const tagIMAGE_RECT area{0, 0, image.width - 1, image.height};
    tagColorInfo out{};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(filled.engine.GetBestColor(&out, &area));
    }
    bench::CountImageBytes(state, image);
}

void BM_SumScalar(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    kav::PixelLayout layout;
    kav::LayoutOf(IMAGE_FORMAT_RGB24, &layout);
    const unsigned char* rows = image.Lock(0, image.height);
    for (auto _ : state)
    {
        // Set back to zero for each pass, as the rows below share these totals. A channel of the
        // largest image can reach 6,120,000,000, hence 64 bits.
        std::uint64_t sums[3] = {0, 0, 0};
        for (std::uint32_t r = 0; r < image.height; ++r)
        {
            // Steps by bytesPerRow but passes the width in pixels, so padding at the end of a row
            // is not summed.
            kav::SumChannelsScalar(rows + std::size_t(r) * image.bytesPerRow, image.width, layout,
                                   sums);
        }
        benchmark::DoNotOptimize(sums);
    }
    image.Unlock(rows);
    bench::CountImageBytes(state, image);
}

void BM_CvMean(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    const unsigned char* rows = image.Lock(0, image.height);
    // Wraps the locked rows without copying them, so the rows must stay locked while cv::mean
    // reads them in the loop.
    const cv::Mat source(int(image.height), int(image.width), CV_8UC3,
                         const_cast<unsigned char*>(rows), image.bytesPerRow);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(cv::mean(source));
    }
    image.Unlock(rows);
    bench::CountImageBytes(state, image);
}
} // namespace

BENCHMARK(BM_AddData)->Apply(bench::ImageSizes);
BENCHMARK(BM_GetBestColor)->Apply(bench::ImageSizes);
BENCHMARK(BM_GetBestColorScan)->Apply(bench::ImageSizes);
BENCHMARK(BM_SumScalar)->Apply(bench::ImageSizes);
BENCHMARK(BM_CvMean)->Apply(bench::ImageSizes);
