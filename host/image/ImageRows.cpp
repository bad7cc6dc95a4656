// Geometry checks and row copies shared by the codecs.
#include "ImageCodec.h"

#include <cstring>
#include <string>
#include <vector>

// Bounds image dimensions, allocates 24-bit bitmaps and converts between their blue-first, padded
// rows and the red-first, unpadded rows used outside them. CheckImageSize belongs ahead of
// NewRgbBitmap, which does not apply the limits itself. For writing, EncodedRowBytes gives the
// room CopyEncodedRow needs for one row, so both must settle gray and alpha from the same bitmap
// and settings.
void CheckImageSize(std::uint64_t width, std::uint64_t height, const ImageLimits& limits)
{
    if (width == 0 || height == 0)
    {
        throw ImageError("the image has no pixels");
    }
    // The sides are tested first, so the product is formed only from sides within maxSide and
    // cannot wrap while maxSide fits 32 bits.
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
    {
        throw ImageError("the image of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels is larger than the limit of " + std::to_string(limits.maxPixels) +
                         " pixels (see --max-pixels)");
    }
}

BitmapPtr NewRgbBitmap(std::uint32_t width, std::uint32_t height)
{
    // Rounds the row up to a multiple of four bytes: width 5 gives 15, plus 3 is 18, masked to 16.
    const std::uint64_t bytesPerRow = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
    // The cast below would otherwise drop the high bits: width 1431655766 needs 4294967300 bytes
    // and would become 4.
    if (bytesPerRow > 0xFFFFFFFFu)
    {
        throw ImageError("the image is too wide");
    }
    // A decoder fills its bitmap only as far as the file's data goes.
    const BitmapBuffer::FaultPagesOnFirstWrite lazy;
    return BitmapPtr(new BitmapBuffer(width, height, static_cast<std::uint32_t>(bytesPerRow),
                                      IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
}

unsigned char* GrowAlphaRows(ImageInfo& info, std::uint32_t width, std::uint32_t height,
                             std::uint32_t first, std::uint32_t count)
{
    std::vector<unsigned char>& alpha = info.alpha;
    const std::size_t end = static_cast<std::size_t>(width) * (first + count);
    if (alpha.capacity() == 0)
    {
        // Reserved, not filled: pages are touched as rows are stored.
        alpha.reserve(static_cast<std::size_t>(width) * height);
    }
    // Grows only, so bands may come in any order; rows skipped so far read as zero. Within the
    // reserved height no reallocation moves pointers returned earlier.
    if (alpha.size() < end)
    {
        alpha.resize(end);
    }
    return alpha.data() + static_cast<std::size_t>(width) * first;
}

void CopySwappingRedBlue(const unsigned char* in, unsigned char* out, std::size_t pixels)
{
    for (std::size_t i = 0; i < 3 * pixels; i += 3)
    {
        // Saved before out is written, so in and out may be the same row.
        const unsigned char first = in[i];
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = first;
    }
}

void ImageNotices::Add(const std::string& text)
{
    for (const std::string& known : m_texts)
    {
        if (known == text)
        {
            return;
        }
    }
    m_texts.push_back(text);
}

std::size_t EncodedRowBytes(const BitmapBuffer& bitmap, const EncodeSettings& settings)
{
    const bool gray = settings.gray || bitmap.format == IMAGE_FORMAT_GRAY8;
    return static_cast<std::size_t>(bitmap.width) *
           ((gray ? 1 : 3) + (settings.alpha != nullptr ? 1 : 0));
}

void CopyEncodedRow(const BitmapBuffer& bitmap, const EncodeSettings& settings,
                    const unsigned char* rows, std::uint32_t y, unsigned char* out)
{
    const unsigned char* row = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y;
    const std::uint32_t width = bitmap.width;
    const unsigned char* alpha =
        settings.alpha != nullptr ? settings.alpha + static_cast<std::size_t>(width) * y : nullptr;
    if (bitmap.format == IMAGE_FORMAT_GRAY8 || settings.gray)
    {
        // No luminance is computed: a 24-bit pixel gives its first byte, so settings.gray
        // presupposes equal channels.
        const std::size_t step = bitmap.format == IMAGE_FORMAT_GRAY8 ? 1 : 3;
        if (alpha == nullptr)
        {
            for (std::uint32_t x = 0; x < width; ++x)
            {
                out[x] = row[step * x];
            }
            return;
        }
        for (std::uint32_t x = 0; x < width; ++x)
        {
            out[2 * x] = row[step * x];
            out[2 * x + 1] = alpha[x];
        }
        return;
    }
    if (alpha == nullptr)
    {
        CopySwappingRedBlue(row, out, width);
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x)
    {
        out[4 * x] = row[3 * x + 2];
        out[4 * x + 1] = row[3 * x + 1];
        out[4 * x + 2] = row[3 * x];
        out[4 * x + 3] = alpha[x];
    }
}

BitmapPtr BitmapFromPackedRgb(std::uint32_t width, std::uint32_t height, const unsigned char* rgb,
                              const ImageLimits& limits)
{
    CheckImageSize(width, height, limits);
    BitmapPtr bitmap = NewRgbBitmap(width, height);
    unsigned char* rows = bitmap->Lock(0, height);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        // The source advances by width * 3, the bitmap by its padded row: 15 and 16 bytes at width
        // 5.
        CopySwappingRedBlue(rgb + std::size_t{width} * 3 * y,
                            rows + std::size_t{bitmap->bytesPerRow} * y, width);
    }
    bitmap->Unlock(rows);
    return bitmap;
}
