// What a --report costs in its parts: the summary of a bitmap (thumbnail,
// means, histograms) that each photo takes twice, the thumbnail's JPEG
// file, and the page of a batch of 5,000 photos built from their records.
#include "BenchFixtures.h"
#include "ImageCodec.h"
#include "ReportPage.h"
#include "Thumbnail.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
// A photo-like bitmap: smooth gradients with a fine grain, so that
// neighbouring samples fall into the same histogram bins as they do in
// photos (random bytes would not).
BitmapPtr MakePhoto(std::uint32_t width, std::uint32_t height)
{
    BitmapPtr photo = NewRgbBitmap(width, height);
    unsigned char* rows = photo->Lock(0, height);
    // A fixed start value, so each run of the program measures the same photo.
    std::uint32_t grain = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
    {
        unsigned char* p = rows + std::size_t{photo->bytesPerRow} * y;
        for (std::uint32_t x = 0; x < width; ++x, p += 3)
        {
            // Relies on unsigned wrap-around at 32 bits.
            grain = grain * 1103515245u + 12345u;
            // The top four bits give 0 to 15, so the noise runs from -8 to 7.
            const int noise = static_cast<int>(grain >> 28) - 8;
            // Integer ramps: the first rises with x from 40 to at most 189, the second with y from
            // 60 to at most 179, the third falls from 200 to no less than 51. The arithmetic is
            // unsigned, so the third must not drop below zero. At x = 2000 of 4000 the first is 40
            // + 75 = 115.
            const int base[3] = {int(40 + 150 * x / width), int(60 + 120 * y / height),
                                 int(200 - 150 * (x + y) / (width + height))};
            for (int k = 0; k < 3; ++k)
            {
                // With these ramps and noise the sum stays within 32 and 207; the clamp matters
                // once a ramp is changed to come near 0 or 255.
                p[k] = static_cast<unsigned char>(std::min(255, std::max(0, base[k] + noise)));
            }
        }
    }
    photo->Unlock(rows);
    return photo;
}

// Keeps one photo per size, made on first use, so the pixel loop of MakePhoto stays out of the
// timings.
const BitmapBuffer& PhotoFor(const benchmark::State& state)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, BitmapPtr> photos;
    BitmapPtr& photo = photos[{state.range(0), state.range(1)}];
    if (!photo)
    {
        photo = MakePhoto(static_cast<std::uint32_t>(state.range(0)),
                          static_cast<std::uint32_t>(state.range(1)));
    }
    return *photo;
}

void BM_ReportSummary(benchmark::State& state)
{
    const BitmapBuffer& photo = PhotoFor(state);
    for (auto _ : state)
    {
        // Declared inside the loop, so each pass starts from an empty summary and its release is
        // timed as well.
        BitmapSummary summary;
        benchmark::DoNotOptimize(SummarizeBitmap(photo, kThumbnailSide, summary));
    }
    bench::CountImageBytes(state, photo);
}
BENCHMARK(BM_ReportSummary)->Apply(bench::ImageSizes);

// The photo is summarized once up front and the loop encodes just its thumbnail. The size is fixed
// here and the benchmark is registered without arguments, so it cannot use PhotoFor, which reads
// two.
void BM_ReportThumbnailJpeg(benchmark::State& state)
{
    const BitmapPtr photo = MakePhoto(4000, 3000);
    BitmapSummary summary;
    SummarizeBitmap(*photo, kThumbnailSide, summary);
    EncodeSettings settings;
    settings.quality = 85;
    settings.samplingH[0] = 2;
    settings.samplingV[0] = 2;
    for (auto _ : state)
    {
        // A new file for each pass, so every encode writes from the start of an empty file.
        // Creating and closing it is part of the figure; closing also deletes it.
        std::FILE* file = std::tmpfile();
        if (file == nullptr)
        {
            state.SkipWithError("no temporary file");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        ImageNotices notices;
        EncodeJpeg(*summary.thumbnail, settings, file, notices);
        std::fclose(file);
    }
}
BENCHMARK(BM_ReportThumbnailJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0 is the number of photos. Their records are filled in before the loop, so the timing
// covers turning them into HTML and no image work.
void BM_ReportPage(benchmark::State& state)
{
    std::vector<ReportEntry> entries(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        ReportEntry& entry = entries[i];
        // Starting at 10000 keeps the names equally long: 5,000 photos run from IMG_10000 to
        // IMG_14999.
        entry.input = "photos/IMG_" + std::to_string(10000 + i) + ".jpg";
        entry.output = "corrected/IMG_" + std::to_string(10000 + i) + ".jpg";
        entry.inputBytes = entry.outputBytes = 4200000;
        entry.seconds = 0.2;
        for (PhotoSide* side : {&entry.record.before, &entry.record.after})
        {
            side->present = true;
            side->width = 4000;
            side->height = 3000;
            side->thumbWidth = 256;
            side->thumbHeight = 192;
            for (auto& channel : side->histogram)
            {
                for (int bin = 0; bin < kHistogramBins; ++bin)
                {
                    // Adding i makes the histograms differ from photo to photo: bin 0 holds 1000
                    // for the first and 5999 for the last of 5,000.
                    channel[bin] = static_cast<std::uint32_t>(1000 + 37 * bin + i);
                }
            }
        }
        entry.record.hasOffsets = true;
        // Cycles through -5 to 5: photo 0 gets -5, photo 10 gets 5, photo 11 starts over. The cast
        // comes before the subtraction because i is unsigned and 0 - 5 would wrap.
        entry.record.offsets[0] = static_cast<int>(i % 11) - 5;
        entry.beforeImage = "report_files/" + std::to_string(i) + "-before.jpg";
        entry.afterImage = "report_files/" + std::to_string(i) + "-after.jpg";
    }
    ReportSummary summary;
    summary.title = "Batch report";
    summary.script = "auto_color.lua";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ReportPageHtml(summary, entries).size());
    }
}
BENCHMARK(BM_ReportPage)
    ->Arg(5000)
    ->ArgName("photos")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
