// WebP through libwebp: still images, lossy or lossless, decoded straight
// into the bitmap's B, G, R rows, or beside an alpha plane when the caller
// takes one; EXIF, XMP and ICC chunks read and written through libwebp's
// container library. Animated files are refused.
#include "WebpCodec.h"
#include "ImageMetadata.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
// Takes the first chunk of that name. A file without one leaves out as it was, and the bytes are
// copied before the iterator is released.
void CopyChunk(const WebPDemuxer* demux, const char* fourcc, std::string* out)
{
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk))
    {
        out->assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

void ReadMetadata(const std::vector<unsigned char>& data, const ImageLimits& limits,
                  ImageMetadata* metadata)
{
    // Only points at the file's bytes, so data must outlive the demuxer.
    const WebPData whole{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (demux == nullptr)
    {
        throw ImageError("damaged WebP container");
    }
    CopyChunk(demux, "EXIF", &metadata->exif);
    CopyChunk(demux, "XMP ", &metadata->xmp);
    CopyChunk(demux, "ICCP", &metadata->icc);
    WebPDemuxDelete(demux);
    // Some writers keep the JPEG marker's "Exif\0\0" before the TIFF header.
    if (metadata->exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0)
    {
        metadata->exif.erase(0, 6);
    }
    // Comes after the prefix is removed, so that the block handed over starts at its TIFF header.
    metadata->orientation = ExifOrientation(metadata->exif, limits);
}

// Frees the encoded bytes on every way out of EncodeWebp, exceptions included. They must live
// until the file is written, since both ways of writing read them from here.
struct MemoryWriter
{
    WebPMemoryWriter writer;
    MemoryWriter() { WebPMemoryWriterInit(&writer); }
    ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

struct Picture
{
    WebPPicture picture;
    Picture() { WebPPictureInit(&picture); }
    ~Picture() { WebPPictureFree(&picture); }
};

// WebPMuxNew may return null, which WriteWithMetadata checks before use; deleting null does
// nothing.
struct Mux
{
    WebPMux* mux = WebPMuxNew();
    ~Mux() { WebPMuxDelete(mux); }
};

// Empty metadata adds no chunk. The last argument, 1, makes the mux keep its own copy of the
// bytes.
void SetChunk(WebPMux* mux, const char* fourcc, const std::string& bytes)
{
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    if (!bytes.empty() && WebPMuxSetChunk(mux, fourcc, &data, 1) != WEBP_MUX_OK)
    {
        throw ImageError(std::string("cannot add the WebP ") + fourcc + " chunk");
    }
}

// The encoded image with the metadata's chunks added.
void WriteWithMetadata(const WebPMemoryWriter& image, const ImageMetadata& metadata,
                       std::FILE* file)
{
    Mux mux;
    const WebPData bitstream{image.mem, image.size};
    if (mux.mux == nullptr || WebPMuxSetImage(mux.mux, &bitstream, 1) != WEBP_MUX_OK)
    {
        throw ImageError("cannot assemble the WebP file");
    }
    SetChunk(mux.mux, "EXIF", metadata.exif);
    SetChunk(mux.mux, "XMP ", metadata.xmp);
    SetChunk(mux.mux, "ICCP", metadata.icc);
    // Allocated by WebPMuxAssemble and released with WebPDataClear, both when WriteAll succeeds
    // and when it throws.
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.mux, &assembled) != WEBP_MUX_OK)
    {
        throw ImageError("cannot assemble the WebP file");
    }
    try
    {
        WriteAll(file, assembled.bytes, assembled.size);
    }
    catch (...)
    {
        WebPDataClear(&assembled);
        throw;
    }
    WebPDataClear(&assembled);
}
} // namespace

// Reads the header first, then checks kind and size, then reads the metadata, and only then
// allocates pixels, so a refused file costs no bitmap.
DecodedImage DecodeWebp(const std::vector<unsigned char>& data, const ImageLimits& limits,
                        bool withAlpha)
{
    DecodedImage image;
    AlphaPlane* alpha = withAlpha ? &image.info.alpha : nullptr;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
    {
        throw ImageError("not a valid WebP file");
    }
    if (features.has_animation)
    {
        throw ImageError("animated WebP files are not supported");
    }
    CheckImageSize(static_cast<std::uint32_t>(features.width),
                   static_cast<std::uint32_t>(features.height), limits);
    ReadMetadata(data, limits, &image.info.metadata);

    BitmapPtr& bitmap = image.bitmap;
    bitmap = NewRgbBitmap(static_cast<std::uint32_t>(features.width),
                          static_cast<std::uint32_t>(features.height));
    const std::size_t stride = bitmap->bytesPerRow;
    const std::size_t width = bitmap->width;
    const std::size_t height = bitmap->height;
    unsigned char* rows = bitmap->Lock(0, bitmap->height);
    bool decoded = false;
    // The alpha plane stays empty when the file has no alpha, even if the caller asked for it.
    if (alpha != nullptr && features.has_alpha)
    {
        // libwebp gives colour and alpha interleaved, so they pass through a buffer of 4 bytes a
        // pixel and are split below.
        std::vector<unsigned char> bgra(width * 4 * height);
        decoded = WebPDecodeBGRAInto(data.data(), data.size(), bgra.data(), bgra.size(),
                                     static_cast<int>(width * 4)) != nullptr;
        alpha->resize(width * height);
        for (std::size_t i = 0; decoded && i < width * height; ++i)
        {
            // Rows are padded but the pixel count i is not: at width 5 the stride is 16, and pixel
            // 7 is row 1, column 2, at byte 16 + 6 = 22.
            unsigned char* out = rows + stride * (i / width) + 3 * (i % width);
            std::memcpy(out, &bgra[4 * i], 3);
            (*alpha)[i] = bgra[4 * i + 3];
        }
    }
    else
    {
        // Decodes without a second buffer; the stride skips the row padding. Alpha in the file is
        // dropped here, as the caller takes none.
        decoded = WebPDecodeBGRInto(data.data(), data.size(), rows, stride * height,
                                    static_cast<int>(stride)) != nullptr;
    }
    // Comes before the check, so that a failed decode unlocks the rows too.
    bitmap->Unlock(rows);
    if (!decoded)
    {
        throw ImageError("damaged or truncated WebP file");
    }
    return image;
}

// Settles the configuration, imports the pixels into a libwebp picture and encodes into memory.
// Only a finished encode reaches the file, so a cancelled or failed one writes nothing to it.
void EncodeWebp(const BitmapBuffer& bitmap, std::FILE* file, const PhotoSaveOptions& options,
                const ImageMetadata* metadata, const AlphaPlane* alpha)
{
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > WEBP_MAX_DIMENSION ||
        bitmap.height > WEBP_MAX_DIMENSION)
    {
        throw ImageError("WebP files hold 1 to " + std::to_string(WEBP_MAX_DIMENSION) +
                         " pixels a side");
    }
    WebPConfig config;
    if (!WebPConfigInit(&config))
    {
        throw ImageError("libwebp version mismatch");
    }
    config.method = PhotoOptionValue(PhotoFormat::Webp, "effort", options.effort);
    config.thread_level = 1;
    if (options.lossless)
    {
        // Lossless keeps every pixel exactly; quality is the coder's effort there.
        config.lossless = 1;
        // Without this libwebp may change the colour of fully transparent pixels to compress
        // better.
        config.exact = 1;
    }
    else
    {
        config.quality =
            static_cast<float>(PhotoOptionValue(PhotoFormat::Webp, "quality", options.quality));
    }
    if (!WebPValidateConfig(&config))
    {
        throw ImageError("invalid WebP settings");
    }

    Picture picture;
    picture.picture.width = static_cast<int>(bitmap.width);
    picture.picture.height = static_cast<int>(bitmap.height);
    // Must be set before the import, which converts into the chosen form: ARGB for lossless, YUV
    // for lossy, where a detour through ARGB is not needed.
    picture.picture.use_argb = config.lossless;
    int imported = 0;
    if (alpha != nullptr)
    {
        const std::vector<unsigned char> rgba = PackedRgbRows(bitmap, alpha);
        imported = WebPPictureImportRGBA(&picture.picture, rgba.data(),
                                         static_cast<int>(bitmap.width * 4));
    }
    else if (bitmap.format == IMAGE_FORMAT_RGB24)
    {
        // Already in B, G, R order, so libwebp reads the rows in place. It copies them into the
        // picture, which lets them be unlocked right after.
        const unsigned char* rows = bitmap.Lock(0, bitmap.height);
        imported =
            WebPPictureImportBGR(&picture.picture, rows, static_cast<int>(bitmap.bytesPerRow));
        bitmap.Unlock(rows);
    }
    else
    {
        // Other formats, gray among them, are expanded to packed R, G, B first, hence 3 bytes a
        // pixel without padding.
        const std::vector<unsigned char> rgb = PackedRgbRows(bitmap);
        imported =
            WebPPictureImportRGB(&picture.picture, rgb.data(), static_cast<int>(bitmap.width * 3));
    }
    // With the dimensions checked above, a failed import is taken as memory running out.
    if (!imported)
    {
        throw std::bad_alloc();
    }
    MemoryWriter out;
    picture.picture.writer = WebPMemoryWrite;
    picture.picture.custom_ptr = &out.writer;
    // libwebp asks its progress hook as it goes; 0 stops the encode.
    picture.picture.user_data = const_cast<PhotoSaveOptions*>(&options);
    // The hook is a plain function pointer, so the lambda captures nothing and gets the options
    // through user_data. It only reads them, which is why the const_cast above does no harm.
    picture.picture.progress_hook = [](int, const WebPPicture* p)
    { return SaveCanceled(*static_cast<const PhotoSaveOptions*>(p->user_data)) ? 0 : 1; };
    if (!WebPEncode(&config, &picture.picture))
    {
        // Stopping through the hook also makes WebPEncode fail, so a cancel is told apart before
        // an encoding error is reported.
        ThrowIfCanceled(options);
        throw ImageError("WebP encoding failed (error " +
                         std::to_string(static_cast<int>(picture.picture.error_code)) + ")");
    }
    // Without metadata the encoder's output is already a complete file and needs no pass through
    // the mux.
    if (metadata != nullptr &&
        !(metadata->exif.empty() && metadata->xmp.empty() && metadata->icc.empty()))
    {
        WriteWithMetadata(out.writer, *metadata, file);
    }
    else
    {
        WriteAll(file, out.writer.mem, out.writer.size);
    }
}
