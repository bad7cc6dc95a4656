// Images and script hosts shared by the benchmarks, made once per size.
#pragma once

#include "BenchImages.h"
#include "LuaHost.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench
{
// The image of the benchmark's size (arguments 0 and 1: width, height).
const BitmapBuffer& ImageFor(const benchmark::State& state);

// A script host whose source is a copy of ImageFor(state).
LuaHost& HostFor(const benchmark::State& state);

// Bytes per iteration and the figures every benchmark reports.
void CountImageBytes(benchmark::State& state, const BitmapBuffer& image);

// The sizes measured: 640x480, 1920x1080 and 6000x4000.
void ImageSizes(benchmark::internal::Benchmark* b);

// Apply and the sums per kernel target; call before running.
void RegisterTargetBenchmarks();
} // namespace bench
