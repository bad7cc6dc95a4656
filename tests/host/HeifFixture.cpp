// HEIC and AVIF files whose stored pixels are turned for viewing by the
// file's own transforms: libheif writes "irot"/"imir" boxes for the
// orientation asked.
// The stored picture is 16 x 8 gray with a red 4 x 4 block at the top left.
#include "HeifFixture.h"

#include <libheif/heif.h>

#include <cstdio>
#include <cstring>

namespace
{
// Encodes the same small picture once per output file with libheif and lets the encoding options
// say how a viewer turns it. WriteTurnedHeics runs WriteTurned for three files, and WriteTurned
// opens the target itself and passes its FILE pointer as user data to heif_context_write, which
// delivers the encoded bytes through WriteToFile. A short write there becomes a libheif error and
// so a false result for the caller.
heif_error WriteToFile(heif_context*, const void* data, std::size_t size, void* file)
{
    const bool ok = std::fwrite(data, 1, size, static_cast<std::FILE*>(file)) == size;
    return heif_error{ok ? heif_error_Ok : heif_error_Encoding_error, heif_suberror_Unspecified,
                      ok ? "ok" : "write error"};
}

bool WriteTurned(const std::string& path, heif_orientation orientation,
                 heif_compression_format compression = heif_compression_HEVC)
{
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The chain stops at the first call that fails, so the pixel code below runs only with an
    // encoder and an allocated plane.
    bool ok =
        heif_context_get_encoder_for_format(ctx, compression, &encoder).code == heif_error_Ok &&
        heif_encoder_set_lossy_quality(encoder, 95).code == heif_error_Ok &&
        heif_image_create(16, 8, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, 16, 8, 8).code == heif_error_Ok;
    if (ok)
    {
        int stride = 0;
        unsigned char* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < 8; ++y)
        {
            for (int x = 0; x < 16; ++x)
            {
                // Rows are addressed through the stride, because libheif may pad a row beyond its
                // 48 bytes (16 pixels of 3 bytes).
                unsigned char* p = plane + y * stride + 3 * x;
                const bool mark = x < 4 && y < 4;
                p[0] = mark ? 255 : 128;
                p[1] = mark ? 0 : 128;
                p[2] = mark ? 0 : 128;
            }
        }
        // The stored pixels stay as drawn. Viewed after the clockwise turn the picture is 8 x 16
        // with the red block at the top right, x 4 to 7; after the flip it is still 16 x 8, with
        // the block at x 12 to 15.
        options->image_orientation = orientation;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        heif_writer writer{1, &WriteToFile};
        ok = file != nullptr &&
             heif_context_encode_image(ctx, image, encoder, options, nullptr).code ==
                 heif_error_Ok &&
             heif_context_write(ctx, &writer, file).code == heif_error_Ok;
        // fclose stands before ok so that the file is closed after a failed encode too, and a
        // failure while flushing counts as a failed write.
        ok = file != nullptr && std::fclose(file) == 0 && ok;
    }
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}
} // namespace

bool WriteTurnedHeics(const std::string& dir)
{
    return WriteTurned(dir + "/rotated.heic", heif_orientation_rotate_90_cw) &&
           WriteTurned(dir + "/mirrored.heic", heif_orientation_flip_horizontally) &&
           WriteTurned(dir + "/rotated.avif", heif_orientation_rotate_90_cw, heif_compression_AV1);
}
