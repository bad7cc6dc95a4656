// TIFF through libtiff, read by TIFFReadRGBAImage, which turns every
// photometric interpretation it knows (gray, palette, RGB, YCbCr, CMYK, 16-bit
// samples) into 8-bit RGBA; alpha is then dropped. Only the first image of
// a file is read. libtiff works on the open FILE* through client procedures,
// and its messages go to a per-file handler rather than standard error.
#include "ImageCodec.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// With an element size of 1, fread returns a byte count, the unit libtiff expects; at the end of
// the file it is smaller than size.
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
    // fseeko reports only success or failure, while libtiff wants the resulting offset, so that is
    // asked of ftello afterwards.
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

// Returning 0 tells libtiff that the file cannot be mapped, so it reads through ReadProc and
// SeekProc, and UnmapProc has nothing to undo.
int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// The first error libtiff reports for one file.
struct Messages
{
    std::string error;
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<Messages*>(user);
    // Later errors are dropped, so the text shown is the one nearest the cause. A message longer
    // than 511 characters is cut by vsnprintf.
    if (messages->error.empty())
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = std::string(module ? module : "libtiff") + ": " + text;
    }
    // A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
    // global handler.
    return 1;
}

// Warnings (unknown tags and the like) are not the user's concern.
int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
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

// The handle keeps a pointer to messages, so messages must outlive it: callers declare it before
// the Tiff. The result is empty when libtiff refuses the file. The options are needed only during
// the open call and are freed on return.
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
} // namespace

BitmapPtr DecodeTiff(std::FILE* file, const ImageLimits& limits)
{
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
    // The size comes from the file, so it is checked before the raster is allocated: that takes
    // four bytes a pixel and does not count towards the limit given to libtiff.
    CheckImageSize(width, height, limits);

    // Without the cast the product would be computed in 32 bits, where 65536 x 65536 wraps to 0.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // TOPLEFT puts the top row first, where libtiff's default is bottom-up. The final 1 stops at
    // the first read error, so a damaged file fails instead of giving a partial picture.
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
    {
        Throw("damaged or unsupported TIFF file", messages);
    }
    BitmapPtr bitmap = NewRgbBitmap(width, height);
    unsigned char* rows = bitmap->Lock(0, height);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        const std::uint32_t* in = raster.data() + static_cast<std::size_t>(width) * y;
        // Rows are stepped by bytesPerRow, not 3 * width, since the bitmap's rows may be padded.
        unsigned char* out = rows + static_cast<std::size_t>(bitmap->bytesPerRow) * y;
        for (std::uint32_t x = 0; x < width; ++x)
        {
            // The bitmap holds blue first, while libtiff packs red in the lowest byte: 0xFF332211
            // is stored as 33 22 11 and the alpha FF is left out.
            out[3 * x] = static_cast<unsigned char>(TIFFGetB(in[x]));
            out[3 * x + 1] = static_cast<unsigned char>(TIFFGetG(in[x]));
            out[3 * x + 2] = static_cast<unsigned char>(TIFFGetR(in[x]));
        }
    }
    bitmap->Unlock(rows);
    return bitmap;
}

void EncodeTiff(const BitmapBuffer& bitmap, std::FILE* file)
{
    // Both checks come before Open, which already starts writing to the file.
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as TIFF");
    }
    if (bitmap.width == 0 || bitmap.height == 0)
    {
        throw ImageError("a TIFF file needs at least one pixel");
    }
    const bool rgb = bitmap.format == IMAGE_FORMAT_RGB24;
    Messages messages;
    Tiff tif = Open(file, "w", messages, std::size_t{1} << 30);
    if (!tif)
    {
        Throw("TIFF set-up failed", messages);
    }
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, bitmap.width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, bitmap.height);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The default strip size is worked out from the width, sample and layout tags, so they must be
    // set first.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));

    std::vector<unsigned char> row(FileRowBytes(bitmap));
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    bool written = true;
    for (std::uint32_t y = 0; y < bitmap.height && written; ++y)
    {
        CopyRowToFileOrder(bitmap, rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y,
                           row.data());
        // Failure is -1, which would count as true, hence the comparison with 1. A failed row ends
        // the loop.
        written = TIFFWriteScanline(tif.get(), row.data(), y, 0) == 1;
    }
    // Unlocked before the result is looked at, because Throw would otherwise leave the bitmap
    // locked.
    bitmap.Unlock(rows);
    // Flushing here writes the last strip and the directory while an error can still be reported;
    // TIFFClose returns nothing.
    if (!written || !TIFFFlush(tif.get()))
    {
        Throw("TIFF encoding failed", messages);
    }
}
