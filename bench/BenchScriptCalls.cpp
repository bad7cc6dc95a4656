// Whole script calls through a Lua state, against allocating a new bitmap
// and copying the image into it.
#include "BenchFixtures.h"

#include <cstring>

namespace
{
// The yardstick for script calls that return a new bitmap: allocate, copy, free. The copy has the
// image's own pitch, so one memcpy covers all rows and their padding.
void BM_NewBitmapMemcpy(benchmark::State& state)
{
    const BitmapBuffer& image = bench::ImageFor(state);
    const unsigned char* source = image.Lock(0, image.height);
    for (auto _ : state)
    {
        auto* copy = new BitmapBuffer(image.width, image.height, image.bytesPerRow, image.format,
                                      image.aux, 0, nullptr, false);
        unsigned char* rows = copy->Lock(0, copy->height);
        std::memcpy(rows, source, bench::ImageBytes(image));
        copy->Unlock(rows);
        benchmark::ClobberMemory();
        // Freed within the pass, so the release is timed and copies do not pile up; at 6000 x 4000
        // each holds 72,000,000 bytes.
        delete copy;
    }
    image.Unlock(source);
    bench::CountImageBytes(state, image);
}

// HostFor makes the host before the loop, so its setup is not timed. A false result ends the run
// with an error instead of reporting a speed for failed calls.
void BM_ColorCorrection(benchmark::State& state)
{
    bench::LuaHost& host = bench::HostFor(state);
    for (auto _ : state)
    {
        if (!host.ColorCorrection(10, 0, -10))
        {
            state.SkipWithError("ColorCorrection gave no bitmap");
            break;
        }
    }
    bench::CountImageBytes(state, bench::ImageFor(state));
}

void BM_GetAutoColor(benchmark::State& state)
{
    bench::LuaHost& host = bench::HostFor(state);
    for (auto _ : state)
    {
        if (!host.GetAutoColor())
        {
            state.SkipWithError("GetAutoColor gave no table");
            break;
        }
    }
    // The host's source has the same size as this image, so its byte count fits.
    bench::CountImageBytes(state, bench::ImageFor(state));
}
} // namespace

BENCHMARK(BM_NewBitmapMemcpy)->Apply(bench::ImageSizes);
BENCHMARK(BM_ColorCorrection)->Apply(bench::ImageSizes);
BENCHMARK(BM_GetAutoColor)->Apply(bench::ImageSizes);
