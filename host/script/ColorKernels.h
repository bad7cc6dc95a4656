// The pixel loops behind the script functions SelectPixels and
// ApplyOffsets, on 24-bit rows of bytes B, G, R: they know bytes and
// strides only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PixelRule
{
    // The brightest channel within low..high: not near black, not clipped.
    int low = 16;
    int high = 250;
    // With chroma >= 0: the spread (largest minus smallest channel) after
    // adding offsets (red, green, blue; each sum held to 0..255) at most
    // chroma.
    int chroma = -1;
    int offsets[3] = {0, 0, 0};
};

struct PixelSelection
{
    // B, G, R bytes of the pixels kept, every step-th of those that pass.
    std::vector<unsigned char> pixels;
    std::uint64_t passed = 0;
    std::uint64_t examined = 0;
};

// Looks at every grid-th pixel of every grid-th row and keeps those that
// pass the rule, then every step-th of them so that at most limit remain.
PixelSelection SelectPixels(const unsigned char* rows, std::size_t bytesPerRow, std::uint32_t width,
                            std::uint32_t height, const PixelRule& rule, std::uint32_t grid,
                            std::size_t limit);

// The grid that looks at about 4 x limit pixels of a width x height image.
std::uint32_t SelectionGrid(std::uint32_t width, std::uint32_t height, std::size_t limit);

// The level curve that adds offset to a channel with protected ends: a
// value v becomes v + offset x w(v), rounded (halves away from zero), where
// w(v) = min(1, v / B, (255 - v) / T) and the ramps are B = max(protect,
// -offset) and T = max(protect, offset) (a ramp of 0 weighs 1). Black
// stays black and white white, and the curve never falls, so nothing is
// clipped; with protect 0 it is the saturating addition.
void OffsetCurve(double offset, int protect, unsigned char curve[256]);

// out = the curves applied to in, channel by channel (curves red, green,
// blue; bytes B, G, R).
void ApplyCurves(const unsigned char* in, std::size_t inBytesPerRow, unsigned char* out,
                 std::size_t outBytesPerRow, std::uint32_t width, std::uint32_t height,
                 const unsigned char curves[3][256]);
