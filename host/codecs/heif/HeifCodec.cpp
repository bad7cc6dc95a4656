// HEIC (HEVC) and AVIF (AV1) through libheif: the primary image, decoded to
// 8-bit RGB with its rotation, mirroring and crop applied (with its alpha
// plane when the caller takes one),
// with its EXIF, XMP and ICC blocks. Decoding is strict, so a damaged file
// fails rather than giving made-up pixels.
#include "HeifCodec.h"
#include "UsableCores.h"

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// One deleter for every libheif object here: overload resolution picks the release function from
// the pointer's type, so a throw from Check further on still frees whatever a Heif pointer already
// holds.
struct HeifFree
{
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
template <typename T> using Heif = std::unique_ptr<T, HeifFree>;

// Turns a libheif status into an ImageError, with what in front of libheif's own text, as in
// "encoding failed (...)". A null message becomes empty parentheses, since building a string from
// null is undefined.
void Check(const heif_error& error, const char* what)
{
    if (error.code != heif_error_Ok)
    {
        throw ImageError(std::string(what) + " (" + (error.message ? error.message : "") + ")");
    }
}

Heif<heif_context> NewContext()
{
    Heif<heif_context> ctx(heif_context_alloc());
    if (!ctx)
    {
        throw std::bad_alloc();
    }
    return ctx;
}

heif_compression_format Compression(bool avif)
{
    return avif ? heif_compression_AV1 : heif_compression_HEVC;
}

// The metadata blocks of one type; EXIF blocks start with the offset of
// their TIFF header, which is dropped.
void ReadBlocks(const heif_image_handle* handle, const char* type, const ImageLimits& limits,
                std::string* out)
{
    // At most eight blocks of a type are looked at. The loop stops at the first one that leaves
    // bytes in out, so a skipped or empty block lets the next one be tried.
    heif_item_id ids[8];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids, 8);
    for (int i = 0; i < count && out->empty(); ++i)
    {
        // A "mime" block can hold any content type; only RDF/XML is XMP, so the others are passed
        // over.
        if (std::strcmp(type, "mime") == 0 &&
            std::strcmp(heif_image_handle_get_metadata_content_type(handle, ids[i]),
                        "application/rdf+xml") != 0)
        {
            continue;
        }
        const std::size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
        // The size comes from the file, so it is held to the limit before a buffer of that size is
        // allocated.
        if (size > limits.maxChunkBytes)
        {
            throw ImageError("a HEIF metadata block is larger than the limit");
        }
        std::vector<unsigned char> block(size);
        Check(heif_image_handle_get_metadata(handle, ids[i], block.data()),
              "damaged HEIF metadata");
        if (std::strcmp(type, "Exif") == 0)
        {
            if (size < 4)
            {
                continue;
            }
            // The offset is big-endian and counts from the end of its own four bytes. A block
            // starting 00 00 00 06 and then "Exif" with two zero bytes has offset 6, so 10 bytes
            // are erased and the TIFF header comes first.
            const std::size_t offset = std::size_t{block[0]} << 24 | std::size_t{block[1]} << 16 |
                                       std::size_t{block[2]} << 8 | block[3];
            // The subtraction cannot wrap, as size is at least 4 here. An offset equal to size - 4
            // passes and leaves an empty block.
            if (offset > size - 4)
            {
                continue;
            }
            block.erase(block.begin(), block.begin() + 4 + static_cast<std::ptrdiff_t>(offset));
        }
        out->assign(block.begin(), block.end());
    }
}

// Fills info->metadata and the bit depth from the image handle alone, so it can run before any
// pixels are decoded.
void ReadMetadata(const heif_image_handle* handle, const ImageLimits& limits, ImageInfo* info)
{
    ImageMetadata* metadata = &info->metadata;
    ReadBlocks(handle, "Exif", limits, &metadata->exif);
    ReadBlocks(handle, "mime", limits, &metadata->xmp);
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // These two types carry ICC data. For any other, such as a profile given as nclx numbers, icc
    // is left as it is.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC)
    {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size > limits.maxChunkBytes)
        {
            throw ImageError("the HEIF colour profile is larger than the limit");
        }
        metadata->icc.resize(size);
        Check(heif_image_handle_get_raw_color_profile(handle, &metadata->icc[0]),
              "damaged HEIF colour profile");
    }
    // The decoder applies the file's rotation and mirroring.
    metadata->orientation = 1;
    // This is the depth of the file, not of the decoded bitmap: a 10-bit photo reports 10 though
    // its pixels arrive as 8-bit. libheif gives -1 for an unknown depth, which becomes 8.
    info->bitDepth = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle));
}

// The callback heif_context_write sends the finished file through; file is the FILE* passed there
// as user data. A short write is returned as an error, not thrown, because libheif's code lies
// between this function and Check. The stream stays open for the caller.
heif_error WriteToFile(heif_context*, const void* data, std::size_t size, void* file)
{
    if (std::fwrite(data, 1, size, static_cast<std::FILE*>(file)) != size)
    {
        return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                          "write error"};
    }
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
} // namespace

// The answer depends on the decoders libheif has at run time, so it can differ between machines.
bool HeifHasDecoder(bool avif)
{
    return heif_have_decoder_for_format(Compression(avif)) != 0;
}

bool HeifHasEncoder(bool avif)
{
    return heif_have_encoder_for_format(Compression(avif)) != 0;
}

DecodedImage DecodeHeif(const std::vector<unsigned char>& data, const ImageLimits& limits,
                        bool withAlpha)
{
    DecodedImage decoded;
    // Points into the result itself, and is null when the caller wants no alpha plane.
    AlphaPlane* alpha = withAlpha ? &decoded.info.alpha : nullptr;
    CheckHeifStructure(data, limits);
    Heif<heif_context> ctx = NewContext();
    // libheif refuses larger sides itself, before it allocates their pixels.
    const std::uint64_t side =
        std::min<std::uint64_t>({limits.maxSide, limits.maxPixels, INT_MAX - 1}) + 1;
    // A side can never exceed the pixel limit, so the smallest limit counts: maxSide 20000 and
    // maxPixels 5000 give 5001. The cap of INT_MAX - 1 keeps the sum within an int. The exact
    // limits are left to CheckImageSize.
    heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(side));
    // The context refers to the caller's bytes rather than a copy, so data must stay unchanged
    // until ctx is gone.
    Check(heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr),
          "not a valid HEIF file");
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(ctx.get(), &rawHandle),
          "the HEIF file has no image");
    Heif<heif_image_handle> handle(rawHandle);
    // A negative size is raised to 0 first; cast directly, -1 would become 4294967295.
    CheckImageSize(static_cast<std::uint32_t>(std::max(0, heif_image_handle_get_width(rawHandle))),
                   static_cast<std::uint32_t>(std::max(0, heif_image_handle_get_height(rawHandle))),
                   limits);
    ReadMetadata(rawHandle, limits, &decoded.info);

    Heif<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options)
    {
        throw std::bad_alloc();
    }
    options->convert_hdr_to_8bit = 1;
    options->strict_decoding = 1;
    // Alpha needs both a caller who wants it and a file that has it. Otherwise libheif is asked
    // for plain RGB and info.alpha is not touched.
    const bool decodeAlpha = alpha != nullptr && heif_image_handle_has_alpha_channel(rawHandle);
    const int channels = decodeAlpha ? 4 : 3;
    heif_image* rawImage = nullptr;
    Check(
        heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                          decodeAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get()),
        "damaged or unsupported HEIF image");
    Heif<heif_image> image(rawImage);
    const int width = heif_image_get_width(rawImage, heif_channel_interleaved);
    const int height = heif_image_get_height(rawImage, heif_channel_interleaved);
    int stride = 0;
    const unsigned char* plane =
        heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
    // The copy below relies on all of this: it reads channels * width bytes from each row, so 100
    // RGBA pixels need a stride of at least 400. Interleaved depth counts the whole pixel, 24 or
    // 32 bits.
    if (plane == nullptr || width <= 0 || height <= 0 || stride < channels * width ||
        heif_image_get_bits_per_pixel(rawImage, heif_channel_interleaved) != 8 * channels)
    {
        throw ImageError("unexpected HEIF decoder output");
    }
    // The decoded image is measured again because its size, not the handle's, sets the allocations
    // that follow.
    CheckImageSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), limits);

    BitmapPtr& bitmap = decoded.bitmap;
    bitmap = NewRgbBitmap(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (decodeAlpha)
    {
        // One byte a pixel with no row padding: pixel x of row y is at width * y + x.
        alpha->assign(static_cast<std::size_t>(width) * height, 0);
    }
    unsigned char* rows = bitmap->Lock(0, bitmap->height);
    for (int y = 0; y < height; ++y)
    {
        // Source and bitmap rows may each be padded differently, so each side steps by its own row
        // length.
        const unsigned char* in = plane + static_cast<std::size_t>(stride) * y;
        unsigned char* out = rows + static_cast<std::size_t>(bitmap->bytesPerRow) * y;
        if (!decodeAlpha)
        {
            CopySwappingRedBlue(in, out, static_cast<std::size_t>(width));
            continue;
        }
        unsigned char* a = alpha->data() + static_cast<std::size_t>(width) * y;
        for (int x = 0; x < width; ++x, in += 4, out += 3)
        {
            // libheif gives R, G, B, A and the bitmap takes B, G, R: 10 20 30 255 is stored as 30
            // 20 10, with 255 in the alpha plane.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            a[x] = in[3];
        }
    }
    bitmap->Unlock(rows);
    return decoded;
}

// Codes the whole image in memory and writes to file only in the last step, so an error or cancel
// before that leaves the file untouched.
void EncodeHeif(const BitmapBuffer& bitmap, std::FILE* file, bool avif,
                const PhotoSaveOptions& options, const ImageMetadata* metadata,
                const AlphaPlane* alpha)
{
    const PhotoFormat format = avif ? PhotoFormat::Avif : PhotoFormat::Heic;
    // This bound also makes the later casts of width and height to int lossless.
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > 16384 || bitmap.height > 16384)
    {
        throw ImageError(std::string(PhotoFormatName(format)) +
                         " files are written with 1 to 16384 pixels a side");
    }
    Heif<heif_context> ctx = NewContext();
    heif_encoder* rawEncoder = nullptr;
    Check(heif_context_get_encoder_for_format(ctx.get(), Compression(avif), &rawEncoder),
          "no encoder");
    Heif<heif_encoder> encoder(rawEncoder);
    const int quality = PhotoOptionValue(format, "quality", options.quality);
    Check(heif_encoder_set_lossy_quality(rawEncoder, quality), "invalid quality");
    // Full-resolution chroma from quality 90 up, as for JPEG files (and as
    // vips chooses); half in both directions below.
    Check(heif_encoder_set_parameter_string(rawEncoder, "chroma", quality >= 90 ? "444" : "420"),
          "invalid chroma");
    if (avif)
    {
        // The scale is turned round, as libaom's higher speeds mean less work: effort 4 becomes
        // speed 5.
        Check(heif_encoder_set_parameter_integer(
                  rawEncoder, "speed", 9 - PhotoOptionValue(format, "effort", options.effort)),
              "invalid effort");
        // libaom takes 1 to 16 threads, 4 unless told: one per usable core.
        Check(heif_encoder_set_parameter_integer(
                  rawEncoder, "threads", static_cast<int>(std::clamp(UsableCores(), 1u, 16u))),
              "invalid thread count");
    }

    heif_image* rawImage = nullptr;
    const int width = static_cast<int>(bitmap.width);
    const int height = static_cast<int>(bitmap.height);
    Check(heif_image_create(width, height, heif_colorspace_RGB,
                            alpha != nullptr ? heif_chroma_interleaved_RGBA
                                             : heif_chroma_interleaved_RGB,
                            &rawImage),
          "cannot make the image");
    Heif<heif_image> image(rawImage);
    Check(heif_image_add_plane(rawImage, heif_channel_interleaved, width, height, 8),
          "cannot make the image");
    int stride = 0;
    unsigned char* plane = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
    // The length of a packed row, 300 bytes for 100 RGB pixels or 400 with alpha. libheif's stride
    // may be longer, so rows are copied one at a time.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha != nullptr ? 4 : 3);
    const std::vector<unsigned char> pixels = PackedRgbRows(bitmap, alpha);
    for (int y = 0; y < height; ++y)
    {
        std::memcpy(plane + static_cast<std::size_t>(stride) * y, pixels.data() + rowBytes * y,
                    rowBytes);
    }
    // The profile belongs to the image and must be set before encoding. EXIF and XMP attach to the
    // encoded item's handle, so they can only follow it.
    if (metadata != nullptr && !metadata->icc.empty())
    {
        Check(heif_image_set_raw_color_profile(rawImage, "prof", metadata->icc.data(),
                                               metadata->icc.size()),
              "cannot add the colour profile");
    }
    // libheif's encoding has no progress or cancel hook: a cancel is seen
    // before and after the coder's run.
    ThrowIfCanceled(options);
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_encode_image(ctx.get(), rawImage, rawEncoder, nullptr, &rawHandle),
          "encoding failed");
    Heif<heif_image_handle> handle(rawHandle);
    ThrowIfCanceled(options);
    if (metadata != nullptr && !metadata->exif.empty())
    {
        // The block goes in without the four-byte offset that ReadBlocks drops; libheif writes
        // that field itself.
        Check(heif_context_add_exif_metadata(ctx.get(), rawHandle, metadata->exif.data(),
                                             static_cast<int>(metadata->exif.size())),
              "cannot add the EXIF block");
    }
    if (metadata != nullptr && !metadata->xmp.empty())
    {
        Check(heif_context_add_XMP_metadata(ctx.get(), rawHandle, metadata->xmp.data(),
                                            static_cast<int>(metadata->xmp.size())),
              "cannot add the XMP block");
    }
    // The 1 is the version of libheif's writer interface, whose one callback is WriteToFile.
    heif_writer writer{1, &WriteToFile};
    Check(heif_context_write(ctx.get(), &writer, file), "cannot write the file");
}
