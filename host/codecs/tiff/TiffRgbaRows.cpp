/*
 * Converts a TIFF image to rows of 3-byte blue, green, red pixels through libtiff's RGBA
 * conversion, a band at a time. Tiled images let libtiff decode and convert each band. For strips
 * the rows come from the plane readers, and just libtiff's conversion routine is called on them.
 * Both paths fill a temporary 32-bit raster, call checkBand and then store the band, top row
 * first. Unsupported formats throw ImageError, while data that can't be read returns false.
 */
#include "TiffRgbaRows.h"

#include "ImageCodec.h"
#include "TiffPlaneRows.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Lets unique_ptr release what TIFFRGBAImageBegin set up on every way out, exceptions included;
// the struct itself lives on the stack.
struct RgbaImageEnd
{
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The RGBA band: a few rows, not a second image. A band of tiles holds a
// row of them, so that each is decoded once; strips come in bands of rows
// small enough to stay in the processor's caches.
constexpr std::uint64_t kMaxTileRaster = std::uint64_t{16} << 20;
constexpr std::uint64_t kMaxStripRaster = std::uint64_t{1} << 20;

// Rows whose 4-byte pixels fit in maxBytes, but no more than wanted or height. At width 1000, 1
// MiB gives 1048576 / 4000 = 262 rows. A row wider than the limit still gives 1; width must not be
// 0.
std::uint32_t BandRows(std::uint64_t maxBytes, std::uint32_t width, std::uint32_t wanted,
                       std::uint32_t height)
{
    const std::uint64_t maxBand = std::max<std::uint64_t>(1, maxBytes / (4ull * width));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>({wanted, maxBand, height}));
}

void StoreBand(const std::uint32_t* raster, std::uint32_t top, std::uint32_t count,
               BitmapBuffer& bitmap, unsigned char* rows)
{
    for (std::uint32_t y = 0; y < count; ++y)
    {
        const std::uint32_t* in = raster + static_cast<std::size_t>(bitmap.width) * y;
        // The raster is packed, but bitmap rows are bytesPerRow apart, which may include padding.
        unsigned char* out = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * (top + y);
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
        {
            out[3 * x] = static_cast<unsigned char>(TIFFGetB(in[x]));
            out[3 * x + 1] = static_cast<unsigned char>(TIFFGetG(in[x]));
            out[3 * x + 2] = static_cast<unsigned char>(TIFFGetR(in[x]));
        }
    }
}

// Tiles: the reader's own walk, a row of tiles per band.
bool ReadTiles(TIFFRGBAImage& image, const std::function<void()>& checkBand, BitmapBuffer& bitmap,
               unsigned char* rows)
{
    // Stored order: no flips.
    image.req_orientation = image.orientation;
    std::uint32_t tileRows = 0;
    TIFFGetField(image.tif, TIFFTAG_TILELENGTH, &tileRows);
    // Very wide images get less than a row of tiles: at width 100000 the limit allows 41 rows, so
    // tiles 256 high are decoded again for each band that crosses them. A missing tile length
    // counts as 64.
    const std::uint32_t band =
        BandRows(kMaxTileRaster, bitmap.width, tileRows == 0 ? 64 : tileRows, bitmap.height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(bitmap.width) * band);
    for (std::uint32_t top = 0; top < bitmap.height; top += band)
    {
        const std::uint32_t count = std::min(band, bitmap.height - top);
        // Tells libtiff which image row the raster begins with; it must be set anew before each
        // call.
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), bitmap.width, count))
        {
            return false;
        }
        checkBand();
        StoreBand(raster.data(), top, count, bitmap, rows);
    }
    return true;
}

// The planes the conversion takes, as the reader's own strip walk reads
// them: all interleaved in one, or one colour plane (gray, palette) or
// three, and the alpha plane where the reader uses alpha.
int PlanesUsed(const TIFFRGBAImage& image)
{
    if (image.isContig)
    {
        return 1;
    }
    const bool oneColour = image.photometric == PHOTOMETRIC_MINISWHITE ||
                           image.photometric == PHOTOMETRIC_MINISBLACK ||
                           image.photometric == PHOTOMETRIC_PALETTE;
    // Gray with alpha gives 2, RGB with alpha 4. Alpha comes last, which ReadStrips relies on when
    // it takes lines.back().
    return (oneColour ? 1 : 3) + (image.alpha != 0 ? 1 : 0);
}

// Strips: each decoded once, in order, its rows handed to the reader's
// conversion a band at a time.
bool ReadStrips(TIFFRGBAImage& image, std::FILE* file, std::uint64_t fileSize,
                const std::function<TiffHandle()>& openAgain,
                const std::function<void()>& checkBand, BitmapBuffer& bitmap, unsigned char* rows)
{
    TIFF* tif = image.tif;
    const std::uint32_t vertical = TiffPlaneRows::BlockRows(tif);
    const int planes = PlanesUsed(image);
    TiffPlanes opened;
    if (!OpenPlanes(tif, file, fileSize, planes, openAgain, opened))
    {
        return false;
    }
    const auto& sources = opened.rows;
    // A band holds whole sampling blocks.
    std::uint32_t band = BandRows(kMaxStripRaster, bitmap.width, bitmap.height, bitmap.height);
    // Rounded down to a multiple of vertical, but at least one block: 262 rows with a factor of 4
    // become 260. Each band then starts on a block boundary, even if the image is lower than one
    // block.
    band = std::max<std::uint32_t>(band / vertical * vertical, vertical);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(bitmap.width) * band);
    const std::size_t lineSize = sources[0]->LineSize();
    std::vector<std::vector<unsigned char>> lines(static_cast<std::size_t>(planes));
    for (auto& plane : lines)
    {
        // One size fits all planes, as each reader takes its line size from the same image's
        // scanline.
        plane.resize(lineSize * band);
    }
    for (std::uint32_t top = 0; top < bitmap.height; top += band)
    {
        const std::uint32_t count = std::min(band, bitmap.height - top);
        // The last band is rounded up for reading: 5 rows with a factor of 2 need 6 lines, though
        // 5 are converted. As band is a multiple of vertical, this never exceeds the line buffers.
        const std::uint32_t blocks = (count + vertical - 1) / vertical * vertical;
        for (int p = 0; p < planes; ++p)
        {
            if (!sources[static_cast<std::size_t>(p)]->Read(
                    top, blocks, lines[static_cast<std::size_t>(p)].data()))
            {
                return false;
            }
        }
        checkBand();
        if (image.isContig)
        {
            // The two zeros before the data are skips at line ends: neither the source lines nor
            // the raster have padding.
            image.put.contig(&image, raster.data(), 0, top, bitmap.width, count, 0, 0,
                             lines[0].data());
        }
        else
        {
            // With one colour plane all three pointers name it. Testing for 3 planes matters for
            // gray with alpha, where lines[1] is alpha and not a colour.
            unsigned char* colour[3] = {lines[0].data(), lines[planes >= 3 ? 1 : 0].data(),
                                        lines[planes >= 3 ? 2 : 0].data()};
            unsigned char* alpha = image.alpha != 0 ? lines.back().data() : nullptr;
            image.put.separate(&image, raster.data(), 0, top, bitmap.width, count, 0, 0, colour[0],
                               colour[1], colour[2], alpha);
        }
        StoreBand(raster.data(), top, count, bitmap, rows);
    }
    return true;
}
} // namespace

bool ReadRgbaRows(TIFF* tif, std::FILE* file, std::uint64_t fileSize,
                  const std::function<TiffHandle()>& openAgain,
                  const std::function<void()>& checkBand, BitmapBuffer& bitmap, unsigned char* rows)
{
    char reason[1024] = "";
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tif, reason) || !TIFFRGBAImageBegin(&image, tif, 0, reason))
    {
        throw ImageError(std::string("unsupported TIFF file (") + reason + ")");
    }
    // Created only after Begin has succeeded, so that there is something to release.
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
    // The loops use the bitmap's size for the raster and the output, so libtiff must agree on it.
    // A null put means that libtiff has no routine for this sample layout.
    if (image.put.any == nullptr || image.width != bitmap.width || image.height != bitmap.height)
    {
        throw ImageError("unsupported TIFF file (no conversion of its samples)");
    }
    return TIFFIsTiled(tif) ? ReadTiles(image, checkBand, bitmap, rows)
                            : ReadStrips(image, file, fileSize, openAgain, checkBand, bitmap, rows);
}
