/*
 * Builds each benchmark input on first request and keeps it in a static map keyed by width and
 * height, so later runs of that size pay no setup. The key is read from arguments 0 and 1, so a
 * benchmark that calls ImageFor or HostFor has to be registered with both, as ImageSizes does.
 */
#include "BenchFixtures.h"

#include <map>
#include <memory>
#include <utility>

namespace bench
{
namespace
{
using Size = std::pair<std::uint32_t, std::uint32_t>;

Size SizeOf(const benchmark::State& state)
{
    return {std::uint32_t(state.range(0)), std::uint32_t(state.range(1))};
}
} // namespace

const BitmapBuffer& ImageFor(const benchmark::State& state)
{
    static std::map<Size, std::unique_ptr<BitmapBuffer>> images;
    // For a new size operator[] inserts a null pointer, and the reference lets the code below fill
    // that entry in place.
    std::unique_ptr<BitmapBuffer>& image = images[SizeOf(state)];
    if (!image)
    {
        image = MakeRgbImage(SizeOf(state).first, SizeOf(state).second);
    }
    return *image;
}

LuaHost& HostFor(const benchmark::State& state)
{
    static std::map<Size, std::unique_ptr<LuaHost>> hosts;
    std::unique_ptr<LuaHost>& host = hosts[SizeOf(state)];
    if (!host)
    {
        host = std::make_unique<LuaHost>();
        // Gives the host a bitmap of its own, equal to ImageFor's because equal sizes yield equal
        // bytes.
        host->SetSource(MakeRgbImage(SizeOf(state).first, SizeOf(state).second).release());
    }
    return *host;
}

void CountImageBytes(benchmark::State& state, const BitmapBuffer& image)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ImageBytes(image)));
}

void ImageSizes(benchmark::internal::Benchmark* b)
{
    b->Args({640, 480})->Args({1920, 1080})->Args({6000, 4000});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
} // namespace bench
