// PNG through libspng. Every colour type and bit depth is decoded to 8-bit
// RGB: gray and palette images are expanded, 16-bit samples scaled, alpha
// dropped.
#include "ImageCodec.h"
#include "PngWriter.h"

#include <spng.h>

#include <string>
#include <vector>

namespace
{
struct ContextFree
{
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

Context NewContext(int flags)
{
    Context ctx(spng_ctx_new(flags));
    if (!ctx)
    {
        throw std::bad_alloc();
    }
    return ctx;
}

// Turns a libspng status into an exception; 0 is success. SPNG_EOI is nonzero as well, so the row
// loop must sort it out before calling this.
void Check(int status, const char* what)
{
    if (status != 0)
    {
        throw ImageError(std::string(what) + " (" + spng_strerror(status) + ")");
    }
}
} // namespace

BitmapPtr DecodePng(std::FILE* file, const ImageLimits& limits)
{
    Context ctx = NewContext(0);
    // The limits go in before the file, so that they already hold when libspng reads the first
    // chunks.
    Check(spng_set_image_limits(ctx.get(), limits.maxSide, limits.maxSide), "PNG set-up failed");
    Check(spng_set_chunk_limits(ctx.get(), limits.maxChunkBytes, limits.maxChunkBytes),
          "PNG set-up failed");
    Check(spng_set_png_file(ctx.get(), file), "PNG set-up failed");

    spng_ihdr ihdr{};
    Check(spng_get_ihdr(ctx.get(), &ihdr), "not a valid PNG file");
    // Checked before the bitmap is allocated, as the header may claim any size.
    CheckImageSize(ihdr.width, ihdr.height, limits);

    std::size_t size = 0;
    Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), "unsupported PNG file");
    const std::size_t rowBytes = static_cast<std::size_t>(ihdr.width) * 3;
    // The rows below are decoded as width * 3 bytes, so libspng's own figure has to agree.
    if (size != rowBytes * ihdr.height)
    {
        throw ImageError("unexpected PNG image size");
    }
    // Row by row into the bitmap: no second image-sized buffer to fault in
    // and copy. Interlaced passes fill the rows in place, swapped at the end.
    BitmapPtr bitmap = NewRgbBitmap(ihdr.width, ihdr.height);
    unsigned char* rows = bitmap->Lock(0, bitmap->height);
    // Unlocks on a throw and on return. Being declared after bitmap, it runs first when a throw
    // destroys both; on return the bitmap object itself stays alive in the caller's pointer.
    struct Unlocker
    {
        BitmapBuffer& bitmap;
        unsigned char* rows;
        ~Unlocker() { bitmap.Unlock(rows); }
    } unlocker{*bitmap, rows};
    // With the progressive flag and no buffer this only prepares decoding; the pixels come from
    // spng_decode_row.
    Check(spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE),
          "damaged or truncated PNG file");
    const bool interlaced = ihdr.interlace_method != 0;
    // One row of scratch space for plain files; interlaced rows are decoded straight into the
    // bitmap, so it stays empty.
    std::vector<unsigned char> rgb(interlaced ? 0 : rowBytes);
    int status = 0;
    do
    {
        spng_row_info row{};
        // Asked before each row, because an interlaced file visits the same row_num in several
        // passes.
        status = spng_get_row_info(ctx.get(), &row);
        if (status == 0)
        {
            unsigned char* target = rows + std::size_t{bitmap->bytesPerRow} * row.row_num;
            status = spng_decode_row(ctx.get(), interlaced ? target : rgb.data(), rowBytes);
            // The last row arrives together with SPNG_EOI, so that status must still copy it.
            if (!interlaced && (status == 0 || status == SPNG_EOI))
            {
                CopySwappingRedBlue(rgb.data(), target, ihdr.width);
            }
        }
    } while (status == 0);
    if (status != SPNG_EOI)
    {
        Check(status, "damaged or truncated PNG file");
    }
    // An interlaced pass fills only some pixels of a row. Swapping after each pass would swap the
    // earlier pixels back, so it waits until all passes are done.
    for (std::uint32_t y = 0; interlaced && y < ihdr.height; ++y)
    {
        unsigned char* row = rows + std::size_t{bitmap->bytesPerRow} * y;
        CopySwappingRedBlue(row, row, ihdr.width);
    }
    return bitmap;
}

void EncodePng(const BitmapBuffer& bitmap, std::FILE* file)
{
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as PNG");
    }
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    struct Unlocker
    {
        const BitmapBuffer& bitmap;
        const unsigned char* rows;
        ~Unlocker() { bitmap.Unlock(rows); }
    } unlocker{bitmap, rows};

    PngImage image;
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.colorType = bitmap.format == IMAGE_FORMAT_RGB24 ? 2 : 0;
    // The function borrows the locked rows; unlocker keeps them locked until WritePng has
    // returned.
    image.fileRow = [&bitmap, rows](std::uint32_t y, unsigned char* out)
    { CopyRowToFileOrder(bitmap, rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y, out); };
    WritePng(image, PngWriteSettings{}, file);
}
