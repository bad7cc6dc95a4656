// TIFF read through libtiff: 8- and 16-bit gray and RGB strips (with an
// alpha sample or not) a strip at a time (large ones a row at a time),
// everything else libtiff knows (palette, YCbCr, CMYK, tiles, other depths)
// through its RGBA reader in small bands. A file whose image data cannot
// hold the image it declares is refused before any pixel memory is taken. Rows
// come in stored order whatever the orientation, which is kept beside them.
// Only the first image of a file is read. The metadata of its first
// directory is read by the host's own bounded parser. libtiff works on the
// open FILE* through client procedures, and its messages go to a per-file
// handler rather than standard error.
#include "ImageCodec.h"
#include "ImageMetadata.h"
#include "LargeBlockPages.h"
#include "TiffDeflateRows.h"
#include "TiffPlaneRows.h"
#include "TiffRgbaRows.h"
#if defined(VUDAV_HOST_WEBP)
#include "TiffWebpStrips.h"
#endif
#include "UsableCores.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return static_cast<tmsize_t>(
        std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(handle)));
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return static_cast<tmsize_t>(
        std::fwrite(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(handle)));
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<std::FILE*>(handle);
    if (::fseeko(file, static_cast<off_t>(offset), whence) != 0)
    {
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(::ftello(file));
}

// The FILE* belongs to the caller, who closes it.
int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    struct stat info;
    if (::fstat(::fileno(static_cast<std::FILE*>(handle)), &info) != 0)
    {
        return 0;
    }
    return static_cast<toff_t>(info.st_size);
}

int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// The first error libtiff reports for one file, and the first warning of
// libjpeg: JPEG data that ends early or is corrupt, which libjpeg would pad
// with gray.
struct Messages
{
    std::string error;
    std::string jpegDamage;
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<Messages*>(user);
    if (messages->error.empty())
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

// Other warnings (unknown tags and the like) are not the user's concern.
int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<Messages*>(user);
    if (module != nullptr && std::strcmp(module, "JPEGLib") == 0 && messages->jpegDamage.empty())
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->jpegDamage = text;
    }
    return 1;
}

struct OptionsFree
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct TiffClose
{
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

Tiff Open(std::FILE* file, const char* mode, Messages& messages, std::size_t maxAllocation)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
    {
        throw std::bad_alloc();
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &OnWarning, &messages);
    return Tiff(TIFFClientOpenExt("image", mode, static_cast<thandle_t>(file), &ReadProc,
                                  &WriteProc, &SeekProc, &CloseProc, &SizeProc, &MapProc,
                                  &UnmapProc, options.get()));
}

[[noreturn]] void Throw(const char* what, const Messages& messages)
{
    throw ImageError(messages.error.empty() ? std::string(what)
                                            : std::string(what) + " (" + messages.error + ")");
}

// Refuses the file once libjpeg has found its data damaged, so that no more
// of it is decoded.
void CheckJpegData(const Messages& messages)
{
    if (!messages.jpegDamage.empty())
    {
        throw ImageError("damaged or truncated TIFF file (JPEG data: " + messages.jpegDamage + ")");
    }
}
} // namespace

namespace
{
class FileSource : public ByteSource
{
public:
    explicit FileSource(std::FILE* file) : m_file(file), m_size(SizeProc(file)) {}
    std::uint64_t Size() const override { return m_size; }
    void Read(std::uint64_t offset, std::size_t length, char* out) override
    {
        if (offset > m_size || length > m_size - offset)
        {
            throw ImageError("the metadata points outside the file");
        }
        if (::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(out, 1, length, m_file) != length)
        {
            throw ImageError("cannot read the metadata");
        }
    }

private:
    std::FILE* m_file;
    std::uint64_t m_size;
};

void ReadMetadata(std::FILE* file, const ImageLimits& limits, ImageMetadata& m,
                  ImageNotices& notices)
{
    try
    {
        FileSource source(file);
        TiffTree tree = ReadTiffTree(source, limits.maxChunkBytes, false, &notices);
        TakeTiffMetadata(tree, m);
    }
    catch (const ImageError& e)
    {
        m = ImageMetadata();
        notices.Add(std::string("metadata not read (") + e.what() + ")");
    }
    std::rewind(file);
    ReadExifFields(m, limits);
}

struct Layout
{
    std::uint16_t photometric = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t extraCount = 0;
    const std::uint16_t* extra = nullptr;
};

Layout ReadLayout(TIFF* tif)
{
    Layout l;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extra);
    return l;
}

// The most decoded bytes one stored byte gives under a compression, 0 where
// no useful bound is known (WebP, whose lossless codes may take no bits at
// all, and the rarer codecs). lineSize is a row's decoded bytes, pixelBytes
// a pixel's over all planes.
std::uint64_t MaxExpansion(std::uint16_t compression, std::uint64_t lineSize,
                           std::uint64_t pixelBytes)
{
    switch (compression)
    {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // two bytes repeat one up to 128 times
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return 1032; // deflate's limit
    case COMPRESSION_LZW:
        return 4096; // a code of at least 9 bits names fewer than 4096 bytes
    case COMPRESSION_ZSTD:
        return 32768; // a block of 4 bytes repeats one up to 128 KB
    case COMPRESSION_LZMA:
        // A match of 273 bytes costs at least 13 range-coded decisions of
        // 0.022 bits each: about 7600, twice that for safety.
        return 16384;
    case COMPRESSION_JPEG:
        // Every 8 x 8 block of the full-resolution component takes at
        // least one bit (its DC code): 512 pixels a byte.
        return 512 * pixelBytes;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return 8 * lineSize; // every row takes at least one bit
    default:
        return 0;
    }
}

// The bytes of the file that the strips or tiles cover, each counted once
// however many of them point at it.
std::uint64_t BytesHeld(TIFF* tif, std::uint32_t count, std::uint64_t fileSize)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset < fileSize)
        {
            const std::uint64_t bytes = TIFFGetStrileByteCount(tif, i);
            ranges.emplace_back(offset, offset + std::min(bytes, fileSize - offset));
        }
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t held = 0;
    std::uint64_t covered = 0; // end of the bytes counted so far
    for (const auto& range : ranges)
    {
        const std::uint64_t begin = std::max(range.first, covered);
        if (range.second > begin)
        {
            held += range.second - begin;
            covered = range.second;
        }
    }
    return held;
}

// Refuses, before any pixel memory is taken, a file whose strips or tiles
// cannot hold the image it declares: the bytes of the file they cover,
// times the most their compression expands, must reach the decoded size.
void CheckDataHoldsImage(TIFF* tif, const Layout& l, std::uint32_t height, std::uint64_t fileSize)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t lineSize = TIFFScanlineSize64(tif);
    const std::uint64_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    std::uint32_t width = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    const std::uint64_t pixelBytes = (lineSize * planes + width - 1) / std::max(width, 1u);
    const std::uint64_t expansion = MaxExpansion(compression, lineSize, pixelBytes);
    if (expansion == 0 || lineSize == 0)
    {
        return;
    }
    const std::uint64_t needed = lineSize * height * planes;
    const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t held = BytesHeld(tif, count, fileSize);
    if (held < (needed + expansion - 1) / expansion)
    {
        throw ImageError("damaged or truncated TIFF file (its image data of " +
                         std::to_string(held) + " bytes cannot hold the " + std::to_string(needed) +
                         " bytes of pixels it declares)");
    }
}

// Gray or RGB, 8 or 16 bits, strips of interleaved samples or of separate
// planes, at most one extra sample: read by strips. Returns the colour
// samples per pixel, 0 otherwise.
int DirectColours(TIFF* tif, const Layout& l)
{
    if (TIFFIsTiled(tif) ||
        (l.planar != PLANARCONFIG_CONTIG && l.planar != PLANARCONFIG_SEPARATE) ||
        l.format != SAMPLEFORMAT_UINT || (l.bits != 8 && l.bits != 16))
    {
        return 0;
    }
    const int colours = l.photometric == PHOTOMETRIC_MINISBLACK ? 1
                        : l.photometric == PHOTOMETRIC_RGB      ? 3
                                                                : 0;
    if (colours == 0 || l.samples < colours || l.samples > colours + 1)
    {
        return 0;
    }
    return colours;
}

// Strips larger than this are read a row at a time, so that the decoder's
// buffer stays small whatever a strip declares.
constexpr std::uint64_t kMaxStripBuffer = std::uint64_t{8} << 20;

// The straight 8-bit colour of a premultiplied sample and its alpha, both
// of the same depth (8 or 16 bits).
unsigned char Unpremultiply(unsigned value, unsigned alpha)
{
    if (alpha == 0)
    {
        return 0;
    }
    const unsigned straight = (value * 255u + alpha / 2u) / alpha;
    return static_cast<unsigned char>(straight > 255 ? 255 : straight);
}

// Sample `index` of a pixel's samples of `bytes` bytes each (host order).
unsigned Sample(const unsigned char* pixel, int index, std::size_t bytes)
{
    if (bytes == 2)
    {
        std::uint16_t value = 0;
        std::memcpy(&value, pixel + 2 * index, 2);
        return value;
    }
    return pixel[index];
}

// Stores decoded rows top to top + count - 1 of interleaved samples.
void StoreLines(const unsigned char* lines, std::size_t lineSize, std::uint32_t top,
                std::uint32_t count, const Layout& l, int colours, bool alpha, BitmapBuffer& bitmap,
                unsigned char* rows, ImageInfo& info)
{
    // Colours premultiplied by alpha are stored as straight ones, as the
    // other formats and the host's own TIFF files keep them.
    const bool associated = alpha && l.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    const std::size_t bytes = l.bits / 8;
    const std::size_t step = l.samples * bytes;
    // libtiff gives 16-bit samples in host order; take their high byte.
    const std::uint16_t probe = 1;
    const bool littleHost = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    const std::size_t high = bytes == 2 && littleHost ? 1 : 0;
    unsigned char* alphaRows =
        alpha ? GrowAlphaRows(info, bitmap.width, bitmap.height, top, count) : nullptr;
    for (std::uint32_t y = 0; y < count; ++y)
    {
        const unsigned char* line = lines + lineSize * y;
        unsigned char* out = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * (top + y);
        unsigned char* a = alpha ? alphaRows + static_cast<std::size_t>(bitmap.width) * y : nullptr;
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
        {
            const unsigned char* pixel = line + step * x;
            const unsigned char* in = pixel + high;
            unsigned char r = in[0];
            unsigned char g = colours == 3 ? in[bytes] : r;
            unsigned char b = colours == 3 ? in[2 * bytes] : r;
            if (a != nullptr)
            {
                a[x] = in[colours * bytes];
                if (associated)
                {
                    // Divided at the samples' own depth: the high bytes of
                    // faint 16-bit pixels have lost their colour.
                    const unsigned alphaSample = Sample(pixel, colours, bytes);
                    r = Unpremultiply(Sample(pixel, 0, bytes), alphaSample);
                    g = colours == 3 ? Unpremultiply(Sample(pixel, 1, bytes), alphaSample) : r;
                    b = colours == 3 ? Unpremultiply(Sample(pixel, 2, bytes), alphaSample) : r;
                }
            }
            out[3 * x] = b;
            out[3 * x + 1] = g;
            out[3 * x + 2] = r;
        }
    }
}

// Whether the one extra sample is alpha, straight or premultiplied.
bool HasAlpha(const Layout& l, int colours)
{
    return l.samples == colours + 1 && l.extraCount == 1 &&
           (l.extra[0] == EXTRASAMPLE_UNASSALPHA || l.extra[0] == EXTRASAMPLE_ASSOCALPHA);
}

// Reads whole strips (a single call lets libtiff inflate each at once), or
// rows one by one where a strip is large (deflate ones inflated from the
// file in pieces), and stores their rows.
void ReadStrips(TIFF* tif, std::FILE* file, const Layout& l, int colours, BitmapBuffer& bitmap,
                unsigned char* rows, ImageInfo& info, const Messages& messages)
{
    const bool alpha = HasAlpha(l, colours);
    const std::size_t step = l.samples * (l.bits / 8);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(std::max(rowsPerStrip, 1u), bitmap.height);
    if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < step * bitmap.width)
    {
        Throw("damaged or unsupported TIFF file", messages);
    }
    const bool byRow = static_cast<std::uint64_t>(lineSize) * rowsPerStrip > kMaxStripBuffer;
    const std::uint32_t chunk = byRow ? 1 : rowsPerStrip;
    std::vector<unsigned char> lines(static_cast<std::size_t>(lineSize) * chunk);
    const std::unique_ptr<TiffDeflateRows> deflated =
        byRow ? TiffDeflateRows::Open(tif, file, SizeProc(file)) : nullptr;
    PagesAhead ahead(rows, std::size_t{bitmap.bytesPerRow} * bitmap.height, UsableCores());
    for (std::uint32_t top = 0; top < bitmap.height; top += chunk)
    {
        ahead.Reached(std::size_t{bitmap.bytesPerRow} * top);
        const std::uint32_t count = std::min(chunk, bitmap.height - top);
        const tmsize_t wanted = lineSize * count;
        const bool read = deflated ? deflated->Read(top, lines.data())
                          : byRow  ? TIFFReadScanline(tif, lines.data(), top, 0) == 1
                                   : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0),
                                                          lines.data(), wanted) == wanted;
        if (!read)
        {
            Throw("damaged or truncated TIFF file", messages);
        }
        CheckJpegData(messages);
        StoreLines(lines.data(), static_cast<std::size_t>(lineSize), top, count, l, colours, alpha,
                   bitmap, rows, info);
    }
}

// Separate planes: the colour planes and the alpha plane read side by side
// a band of rows at a time (each plane from a handle of its own where its
// strips are read a row at a time), interleaved and stored as ReadStrips
// stores its rows.
void ReadPlanes(TIFF* tif, std::FILE* file, const Layout& l, int colours,
                const std::function<TiffHandle()>& openAgain, BitmapBuffer& bitmap,
                unsigned char* rows, ImageInfo& info, const Messages& messages)
{
    const bool alpha = HasAlpha(l, colours);
    const int planes = colours + (alpha ? 1 : 0);
    const std::size_t bytes = l.bits / 8;
    TiffPlanes opened;
    if (!OpenPlanes(tif, file, SizeProc(file), planes, openAgain, opened))
    {
        Throw("damaged or truncated TIFF file", messages);
    }
    const auto& sources = opened.rows;
    for (const auto& source : sources)
    {
        if (source->LineSize() < bytes * bitmap.width)
        {
            Throw("damaged or unsupported TIFF file", messages);
        }
    }
    const std::size_t planeLine = sources[0]->LineSize();
    const std::size_t step = l.samples * bytes;
    const std::size_t lineSize = step * bitmap.width;
    const std::uint32_t band = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        bitmap.height,
        std::max<std::uint64_t>(1, TiffPlaneRows::kMaxStripBuffer / (lineSize + planeLine))));
    std::vector<unsigned char> plane(planeLine * band);
    std::vector<unsigned char> lines(lineSize * band);
    for (std::uint32_t top = 0; top < bitmap.height; top += band)
    {
        const std::uint32_t count = std::min(band, bitmap.height - top);
        for (int p = 0; p < planes; ++p)
        {
            if (!sources[static_cast<std::size_t>(p)]->Read(top, count, plane.data()))
            {
                Throw("damaged or truncated TIFF file", messages);
            }
            CheckJpegData(messages);
            for (std::uint32_t y = 0; y < count; ++y)
            {
                const unsigned char* in = plane.data() + planeLine * y;
                unsigned char* out = lines.data() + lineSize * y + bytes * p;
                for (std::uint32_t x = 0; x < bitmap.width; ++x)
                {
                    std::memcpy(out + step * x, in + bytes * x, bytes);
                }
            }
        }
        StoreLines(lines.data(), lineSize, top, count, l, colours, alpha, bitmap, rows, info);
    }
}
} // namespace

DecodedImage DecodeTiff(std::FILE* file, const ImageLimits& limits, ImageNotices& notices)
{
    DecodedImage image;
    ImageInfo& info = image.info;
    info.type = ImageFileType::Tiff;
    ReadMetadata(file, limits, info.metadata, notices);

    Messages messages;
    Tiff tif = Open(file, "r", messages, limits.maxDecoderBytes);
    if (!tif)
    {
        Throw("not a valid TIFF file", messages);
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    {
        Throw("not a valid TIFF file", messages);
    }
    CheckImageSize(width, height, limits);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    info.metadata.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    const Layout layout = ReadLayout(tif.get());
    info.width = width;
    info.height = height;
    info.bitDepth = layout.bits;
    info.gray = layout.photometric == PHOTOMETRIC_MINISBLACK ||
                layout.photometric == PHOTOMETRIC_MINISWHITE ||
                layout.photometric == PHOTOMETRIC_PALETTE;

    CheckDataHoldsImage(tif.get(), layout, height, SizeProc(file));

    BitmapPtr bitmap = NewRgbBitmap(width, height);
    const WritableRows locked(*bitmap);
    unsigned char* rows = locked.rows;
    const int colours = DirectColours(tif.get(), layout);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
#if defined(VUDAV_HOST_WEBP)
    const bool webp =
        compression == COMPRESSION_WEBP && colours == 3 && layout.samples == 3 && layout.bits == 8;
#else
    const bool webp = false;
#endif
    // Separate planes read a row at a time each take a handle of their own.
    auto openAgain = [&]()
    {
        std::rewind(file);
        return TiffHandle(Open(file, "r", messages, limits.maxDecoderBytes).release(), &TIFFClose);
    };
    if (webp)
    {
#if defined(VUDAV_HOST_WEBP)
        if (!ReadWebpStrips(tif.get(), file, SizeProc(file), *bitmap, rows))
        {
            throw ImageError("damaged or truncated TIFF file (WebP data)");
        }
#endif
    }
    else if (colours != 0 && layout.planar == PLANARCONFIG_SEPARATE)
    {
        ReadPlanes(tif.get(), file, layout, colours, openAgain, *bitmap, rows, info, messages);
    }
    else if (colours != 0)
    {
        ReadStrips(tif.get(), file, layout, colours, *bitmap, rows, info, messages);
    }
    else
    {
        auto checkBand = [&messages]() { CheckJpegData(messages); };
        if (!ReadRgbaRows(tif.get(), file, SizeProc(file), openAgain, checkBand, *bitmap, rows))
        {
            Throw("damaged or unsupported TIFF file", messages);
        }
        if (layout.extraCount > 0)
        {
            notices.Add("alpha of this kind of TIFF file dropped");
        }
    }
    if (layout.bits > 8)
    {
        notices.Add(std::to_string(layout.bits) + "-bit samples reduced to 8-bit");
    }
    if (!TIFFLastDirectory(tif.get()))
    {
        notices.Add("images after the first not read");
    }
    image.bitmap = std::move(bitmap);
    return image;
}
