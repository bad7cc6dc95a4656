// Turning decoded pixels upright by their EXIF/TIFF orientation.
#include "ImageFiles.h"
#include "ImageMetadata.h"

#include <cstring>

namespace
{
// The stored position of the upright pixel (x, y) for an image stored
// width x height.
void SourceOf(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t width,
              std::uint32_t height, std::uint32_t& sx, std::uint32_t& sy)
{
    // Example with an image stored 4 wide and 3 high: for orientation 6 the upright image is 3 by
    // 4, and its pixel (0, 0) comes from stored (0, 2), the bottom left corner. For 8 it comes
    // from (3, 0), the top right. In cases 5 to 8 x runs along the stored height and y along the
    // stored width, so the unsigned subtractions do not wrap.
    switch (orientation)
    {
    case 2:
        sx = width - 1 - x;
        sy = y;
        break;
    case 3:
        sx = width - 1 - x;
        sy = height - 1 - y;
        break;
    case 4:
        sx = x;
        sy = height - 1 - y;
        break;
    case 5:
        sx = y;
        sy = x;
        break;
    case 6:
        sx = y;
        sy = height - 1 - x;
        break;
    case 7:
        sx = width - 1 - y;
        sy = height - 1 - x;
        break;
    case 8:
        sx = width - 1 - y;
        sy = x;
        break;
    default:
        sx = x;
        sy = y;
        break;
    }
}
} // namespace

void ApplyOrientation(DecodedImage& image, const ImageLimits& limits)
{
    ImageInfo& info = image.info;
    const int orientation = info.metadata.orientation;
    // 1 is already upright, and values outside 2 to 8 have no turn defined. This also makes a
    // second call harmless, since the first one leaves orientation 1.
    if (orientation < 2 || orientation > 8)
    {
        return;
    }
    const BitmapBuffer& in = *image.bitmap;
    const bool turned = orientation >= 5;
    const std::uint32_t width = turned ? in.height : in.width;
    const std::uint32_t height = turned ? in.width : in.height;
    BitmapPtr out = NewRgbBitmap(width, height);
    // Turning keeps the number of pixels, so the plane keeps its size; an empty one stays empty
    // and is skipped in the loop.
    std::vector<unsigned char> alpha(info.alpha.empty() ? 0 : info.alpha.size());
    const unsigned char* src = in.Lock(0, in.height);
    unsigned char* dst = out->Lock(0, height);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        unsigned char* row = dst + static_cast<std::size_t>(out->bytesPerRow) * y;
        for (std::uint32_t x = 0; x < width; ++x)
        {
            std::uint32_t sx = 0;
            std::uint32_t sy = 0;
            SourceOf(orientation, x, y, in.width, in.height, sx, sy);
            std::memcpy(row + 3 * x, src + static_cast<std::size_t>(in.bytesPerRow) * sy + 3 * sx,
                        3);
            if (!alpha.empty())
            {
                // The alpha plane is packed, width bytes to a row, unlike the bitmap rows, which
                // are bytesPerRow apart.
                alpha[static_cast<std::size_t>(width) * y + x] =
                    info.alpha[static_cast<std::size_t>(in.width) * sy + sx];
            }
        }
    }
    out->Unlock(dst);
    // Must come before the assignment below, which destroys the bitmap that in refers to.
    in.Unlock(src);
    image.bitmap = std::move(out);
    info.alpha.swap(alpha);
    info.width = width;
    info.height = height;
    // The pixels are upright now, so the EXIF block must say 1; with the old value a viewer would
    // turn a saved copy again.
    SetExifOrientation(info.metadata, 1, width, height, limits);
}
