// Decoding apart on Windows: the decoder runs in this process.
#include "DecodeApart.h"

BitmapPtr DecodeApart(const std::function<void(const PackedRgbSink&)>& decode,
                      const ImageLimits& limits)
{
    BitmapPtr bitmap;
    decode([&](std::uint32_t width, std::uint32_t height, const unsigned char* rgb)
           { bitmap = BitmapFromPackedRgb(width, height, rgb, limits); });
    if (!bitmap)
    {
        throw ImageError("the decoder gave no image");
    }
    return bitmap;
}
