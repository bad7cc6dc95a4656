/*
 * Picks sample pixels out of 24-bit rows and shifts the levels of whole images through lookup
 * tables. SelectionGrid yields the spacing that SelectPixels takes as its grid; SelectPixels tests
 * the pixels on that grid and thins out those that pass. OffsetCurve fills a table of 256 levels
 * for one channel, and ApplyCurves looks every byte up in the table of its channel, so the
 * weighting is not worked out per pixel. No state is kept between calls.
 */
#include "ColorKernels.h"

#include <algorithm>
#include <cmath>

namespace
{
bool Passes(const unsigned char* pixel, const PixelRule& rule)
{
    const int b = pixel[0];
    const int g = pixel[1];
    const int r = pixel[2];
    const int brightest = std::max({r, g, b});
    if (brightest < rule.low || brightest > rule.high)
    {
        return false;
    }
    if (rule.chroma < 0)
    {
        return true;
    }
    // The brightness test above uses the stored values, the spread the shifted ones. Red 120,
    // green 100, blue 90 with offsets -10, 0, 10 become 110, 100, 100: a spread of 10, which
    // passes a chroma of 10.
    const int r2 = std::clamp(r + rule.offsets[0], 0, 255);
    const int g2 = std::clamp(g + rule.offsets[1], 0, 255);
    const int b2 = std::clamp(b + rule.offsets[2], 0, 255);
    return std::max({r2, g2, b2}) - std::min({r2, g2, b2}) <= rule.chroma;
}
} // namespace

std::uint32_t SelectionGrid(std::uint32_t width, std::uint32_t height, std::size_t limit)
{
    const double pixels = static_cast<double>(width) * height;
    const double wanted = 4.0 * static_cast<double>(std::max<std::size_t>(limit, 1));
    // Truncating the root errs towards looking at more pixels. For 4000 x 3000 and a limit of
    // 65536, 12000000 / 262144 is about 45.8, its root about 6.8, and the grid 6.
    return pixels <= wanted ? 1u : static_cast<std::uint32_t>(std::sqrt(pixels / wanted));
}

PixelSelection SelectPixels(const unsigned char* rows, std::size_t bytesPerRow, std::uint32_t width,
                            std::uint32_t height, const PixelRule& rule, std::uint32_t grid,
                            std::size_t limit)
{
    PixelSelection selection;
    std::vector<unsigned char> passed;
    // Starting at half the spacing centres the samples: a grid of 6 looks at 3, 9, 15 and so on.
    // The grid must be at least 1, or the loops would not advance.
    for (std::uint32_t y = grid / 2; y < height; y += grid)
    {
        const unsigned char* row = rows + bytesPerRow * y;
        for (std::uint32_t x = grid / 2; x < width; x += grid)
        {
            const unsigned char* pixel = row + 3 * std::size_t{x};
            ++selection.examined;
            if (Passes(pixel, rule))
            {
                passed.insert(passed.end(), pixel, pixel + 3);
            }
        }
    }
    selection.passed = passed.size() / 3;
    // Rounded up so that the limit holds: 10 passed and a limit of 4 give step 3, which keeps
    // pixels 0, 3, 6 and 9. A limit of 0 keeps all.
    const std::uint64_t step =
        limit == 0 ? 1 : std::max<std::uint64_t>(1, (selection.passed + limit - 1) / limit);
    if (step == 1)
    {
        selection.pixels = std::move(passed);
        return selection;
    }
    for (std::uint64_t i = 0; i < selection.passed; i += step)
    {
        selection.pixels.insert(selection.pixels.end(), passed.begin() + 3 * i,
                                passed.begin() + 3 * i + 3);
    }
    return selection;
}

void OffsetCurve(double offset, int protect, unsigned char curve[256])
{
    // With offset 20 and protect 32 both ramps are 32 long: level 16 has weight 0.5 and becomes
    // 26, level 128 has weight 1 and becomes 148.
    const double bottom = std::max<double>(protect, -offset);
    const double top = std::max<double>(protect, offset);
    for (int v = 0; v < 256; ++v)
    {
        double weight = 1.0;
        if (bottom > 0)
        {
            weight = std::min(weight, v / bottom);
        }
        if (top > 0)
        {
            weight = std::min(weight, (255 - v) / top);
        }
        const double value = std::round(v + offset * weight);
        curve[v] = static_cast<unsigned char>(std::clamp(value, 0.0, 255.0));
    }
}

void ApplyCurves(const unsigned char* in, std::size_t inBytesPerRow, unsigned char* out,
                 std::size_t outBytesPerRow, std::uint32_t width, std::uint32_t height,
                 const unsigned char curves[3][256])
{
    for (std::uint32_t y = 0; y < height; ++y)
    {
        const unsigned char* a = in + inBytesPerRow * y;
        unsigned char* b = out + outBytesPerRow * y;
        for (std::uint32_t x = 0; x < width; ++x, a += 3, b += 3)
        {
            // The indices run in opposite directions because curves start with red and the bytes
            // with blue.
            b[0] = curves[2][a[0]];
            b[1] = curves[1][a[1]];
            b[2] = curves[0][a[2]];
        }
    }
}
