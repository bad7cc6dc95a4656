/*
 * Walks the strips from the top of the image down, reading each one's compressed bytes from the
 * file into one reused buffer and decoding them at the strip's place in the caller's rows. libtiff
 * supplies only the strip layout and the offsets. The first strip that fails ends the walk with
 * false, leaving the rows above it filled.
 */
#include "TiffWebpStrips.h"

#include <webp/decode.h>

#include <algorithm>
#include <sys/types.h>
#include <vector>

bool ReadWebpStrips(TIFF* tif, std::FILE* file, std::uint64_t fileSize, BitmapBuffer& bitmap,
                    unsigned char* rows)
{
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A value of 0 would keep top from advancing, and the default of 0xFFFFFFFF means one strip
    // for the whole image.
    rowsPerStrip = std::min(std::max(rowsPerStrip, 1u), bitmap.height);
    const std::size_t stride = bitmap.bytesPerRow;
    std::vector<std::uint8_t> data;
    std::uint32_t strip = 0;
    for (std::uint32_t top = 0; top < bitmap.height; top += rowsPerStrip, ++strip)
    {
        const std::uint32_t count = std::min(rowsPerStrip, bitmap.height - top);
        const std::uint64_t offset = TIFFGetStrileOffset(tif, strip);
        const std::uint64_t declared = TIFFGetStrileByteCount(tif, strip);
        if (strip >= TIFFNumberOfStrips(tif) || offset >= fileSize || declared == 0)
        {
            return false;
        }
        data.resize(static_cast<std::size_t>(std::min(declared, fileSize - offset)));
        if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(data.data(), 1, data.size(), file) != data.size())
        {
            return false;
        }
        int width = 0;
        int height = 0;
        // With 10 rows a strip, a 25-row image needs a last picture 5 high.
        if (!WebPGetInfo(data.data(), data.size(), &width, &height) ||
            static_cast<std::uint32_t>(width) != bitmap.width ||
            static_cast<std::uint32_t>(height) != count ||
            WebPDecodeBGRInto(data.data(), data.size(), rows + stride * top, stride * count,
                              static_cast<int>(stride)) == nullptr)
        {
            return false;
        }
    }
    return true;
}
