// JPEG XL through libjxl: the first frame, upright, as 8-bit RGB (gray
// expanded; straight alpha in its own plane when the caller takes one), in the space of the
// file's own colour profile, which the metadata keeps, and the Exif and XMP boxes (of an
// animation, those before its first frame). libjxl allocates through a memory manager that
// refuses more than the decoder's limit in all. Lossy files are written in XYB with the
// photo's ICC profile attached, lossless ones in the photo's own values.
#include "JxlCodec.h"
#include "ProfileConversion.h"
#include "UsableCores.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
struct Budget
{
    std::size_t used = 0;
    std::size_t limit;
};

// Each block starts with its size, in front of the 16 aligned bytes libjxl sees.
constexpr std::size_t kHeader = 16;

void* Allocate(void* opaque, std::size_t size)
{
    auto* budget = static_cast<Budget*>(opaque);
    if (size > budget->limit - budget->used)
    {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr)
    {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    budget->used += size;
    return block + kHeader;
}

void Release(void* opaque, void* address)
{
    if (address == nullptr)
    {
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(address) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    static_cast<Budget*>(opaque)->used -= size;
    std::free(block);
}

struct JxlFree
{
    void operator()(JxlDecoder* p) const { JxlDecoderDestroy(p); }
    void operator()(JxlEncoder* p) const { JxlEncoderDestroy(p); }
};

// One thread per usable core: libjxl's default counts the machine's cores,
// past taskset and a batch worker's share.
struct Runner
{
    void* runner = JxlThreadParallelRunnerCreate(nullptr, UsableCores());
    ~Runner() { JxlThreadParallelRunnerDestroy(runner); }
};

// A box being read: its kind and bytes so far.
struct Box
{
    std::string* target = nullptr;
    std::vector<unsigned char> bytes;
};

void Expect(bool ok, const char* what)
{
    if (!ok)
    {
        throw ImageError(what);
    }
}

// Ends the box being read into its target; Exif boxes lose the offset of
// their TIFF header.
void FinishBox(JxlDecoder* dec, Box* box, bool exif)
{
    if (box->target == nullptr)
    {
        return;
    }
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(dec);
    box->bytes.resize(box->bytes.size() - unused);
    std::size_t skip = 0;
    if (exif)
    {
        const auto& b = box->bytes;
        skip = b.size() < 4 ? b.size()
                            : 4 + (std::size_t{b[0]} << 24 | std::size_t{b[1]} << 16 |
                                   std::size_t{b[2]} << 8 | b[3]);
    }
    if (skip <= box->bytes.size() && box->target->empty())
    {
        box->target->assign(box->bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                            box->bytes.end());
    }
    box->target = nullptr;
    box->bytes.clear();
}

void GrowBox(JxlDecoder* dec, Box* box, std::size_t limit)
{
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(dec);
    const std::size_t filled = box->bytes.size() - unused;
    if (box->bytes.size() >= limit)
    {
        throw ImageError("a JPEG XL metadata box is larger than the limit");
    }
    box->bytes.resize(std::min(limit, std::max<std::size_t>(4096, 2 * box->bytes.size())));
    Expect(JxlDecoderSetBoxBuffer(dec, box->bytes.data() + filled, box->bytes.size() - filled) ==
               JXL_DEC_SUCCESS,
           "damaged JPEG XL box");
}

// The colour profile libjxl gives for target, empty when it has none or it
// is larger than limit.
std::string ColorProfile(JxlDecoder* dec, JxlColorProfileTarget target, std::size_t limit)
{
    std::size_t size = 0;
    std::string icc;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, target, &size) == JXL_DEC_SUCCESS &&
        size <= limit)
    {
        icc.resize(size);
        if (JxlDecoderGetColorAsICCProfile(dec, nullptr, target,
                                           reinterpret_cast<std::uint8_t*>(&icc[0]),
                                           size) != JXL_DEC_SUCCESS)
        {
            icc.clear();
        }
    }
    return icc;
}

// Where the rows of a converted image go: libjxl hands them over as float
// pixels of the space it decoded to, from any of its threads.
struct ConvertedRows
{
    const ProfileConversion* conversion = nullptr;
    unsigned char* rows = nullptr;
    std::size_t bytesPerRow = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

void TakeConvertedRow(void* opaque, std::size_t x, std::size_t y, std::size_t count,
                      const void* pixels)
{
    const auto* to = static_cast<const ConvertedRows*>(opaque);
    if (y >= to->height || x >= to->width || count > to->width - x)
    {
        return;
    }
    to->conversion->ToBgr(static_cast<const float*>(pixels), count,
                          to->rows + to->bytesPerRow * y + 3 * x);
}

// cjxl's mapping of a quality to the coder's distance.
float Distance(int quality)
{
    return quality >= 30 ? 0.1f + static_cast<float>(100 - quality) * 0.09f
                         : 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0)) / 6.25f;
}
// Whether a file in the container format ends inside one of its boxes (a
// bare codestream, which has no boxes, does not).
bool EndsInsideABox(const std::vector<unsigned char>& data)
{
    const auto big = [&](std::size_t at, int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
        {
            v = v << 8 | data[at + i];
        }
        return v;
    };
    if (data.size() < 2 || (data[0] == 0xFF && data[1] == 0x0A))
    {
        return false;
    }
    std::size_t at = 0;
    while (data.size() - at >= 8)
    {
        std::uint64_t size = big(at, 4);
        if (size == 1)
        {
            if (data.size() - at < 16)
            {
                return true;
            }
            size = big(at + 8, 8);
        }
        else if (size == 0)
        {
            return false; // the last box, to the end of the file
        }
        if (size < 8 || size > data.size() - at)
        {
            return true;
        }
        at += static_cast<std::size_t>(size);
    }
    return at != data.size();
}
} // namespace

DecodedImage DecodeJxl(const std::vector<unsigned char>& data, const ImageLimits& limits,
                       bool withAlpha)
{
    DecodedImage image;
    ImageMetadata* metadata = &image.info.metadata;
    AlphaPlane* alpha = withAlpha ? &image.info.alpha : nullptr;
    Budget budget;
    budget.limit = limits.maxDecoderBytes;
    const JxlMemoryManager memory{&budget, &Allocate, &Release};
    std::unique_ptr<JxlDecoder, JxlFree> decoder(JxlDecoderCreate(&memory));
    JxlDecoder* dec = decoder.get();
    if (dec == nullptr)
    {
        throw std::bad_alloc();
    }
    Runner runner;
    Expect(runner.runner != nullptr &&
               JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.runner) ==
                   JXL_DEC_SUCCESS &&
               JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                  JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) ==
                   JXL_DEC_SUCCESS &&
               JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) == JXL_DEC_SUCCESS &&
               JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) == JXL_DEC_SUCCESS &&
               JxlDecoderSetInput(dec, data.data(), data.size()) == JXL_DEC_SUCCESS,
           "JPEG XL set-up failed");
    // The input is closed only once the image is decoded and nothing is
    // cut: libjxl prints "missing input" on standard error when a closed
    // input ends early (its Debian build prints its failures), while an
    // open one just asks for more.
    bool closed = false;

    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
    BitmapPtr& bitmap = image.bitmap;
    // The rows libjxl fills stay locked until the decoder is done with them.
    struct Rows
    {
        BitmapBuffer* bitmap = nullptr;
        unsigned char* rows = nullptr;
        ~Rows()
        {
            if (rows != nullptr)
            {
                bitmap->Unlock(rows);
            }
        }
    } locked;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Box box;
    bool exifBox = false;
    bool animated = false;
    bool decoded = false;
    // The extra channel that holds alpha, when the caller takes it.
    std::uint32_t alphaChannel = 0;
    bool decodeAlpha = false;
    // An XYB image whose profile is not one libjxl renders to comes as
    // float pixels of another space, converted to the profile's.
    bool xyb = false;
    bool gray = false;
    std::unique_ptr<ProfileConversion> conversion;
    ConvertedRows converted;
    for (;;)
    {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_BOX || status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS)
        {
            FinishBox(dec, &box, exifBox);
        }
        switch (status)
        {
        case JXL_DEC_ERROR:
            throw ImageError(width == 0 ? "not a valid JPEG XL file" : "damaged JPEG XL file");
        case JXL_DEC_NEED_MORE_INPUT:
            // Past the image, the last box ends where the file does.
            if (closed || !decoded || EndsInsideABox(data))
            {
                throw ImageError("truncated JPEG XL file");
            }
            JxlDecoderCloseInput(dec);
            closed = true;
            break;
        case JXL_DEC_BASIC_INFO:
        {
            JxlBasicInfo info;
            Expect(JxlDecoderGetBasicInfo(dec, &info) == JXL_DEC_SUCCESS, "damaged JPEG XL file");
            // The decoder turns the image upright: orientations 5 to 8 swap the sides.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            width = turned ? info.ysize : info.xsize;
            height = turned ? info.xsize : info.ysize;
            CheckImageSize(width, height, limits);
            animated = info.have_animation != 0;
            xyb = info.uses_original_profile == JXL_FALSE;
            gray = info.num_color_channels == 1;
            metadata->orientation = 1;
            image.info.bitDepth = static_cast<int>(std::max(8u, info.bits_per_sample));
            for (std::uint32_t i = 0; alpha != nullptr && info.alpha_bits > 0 && !decodeAlpha &&
                                      i < info.num_extra_channels;
                 ++i)
            {
                JxlExtraChannelInfo extra;
                decodeAlpha = JxlDecoderGetExtraChannelInfo(dec, i, &extra) == JXL_DEC_SUCCESS &&
                              extra.type == JXL_CHANNEL_ALPHA;
                alphaChannel = i;
            }
            break;
        }
        case JXL_DEC_COLOR_ENCODING:
        {
            // libjxl renders an XYB image in the original's space when it
            // can describe it (an ICC profile it cannot, nor gray of another
            // white than D65), else in linear sRGB (or gray): those come as
            // floats, which keep the colours beyond sRGB's gamut, for
            // Little CMS's conversion to the original profile.
            metadata->icc =
                ColorProfile(dec, JXL_COLOR_PROFILE_TARGET_ORIGINAL, limits.maxChunkBytes);
            const std::string rendered =
                ColorProfile(dec, JXL_COLOR_PROFILE_TARGET_DATA, limits.maxChunkBytes);
            if (!xyb || rendered == metadata->icc)
            {
                break;
            }
            conversion = ProfileConversion::Create(rendered, metadata->icc, gray);
            if (!conversion)
            {
                // A profile Little CMS cannot convert to: the pixels in
                // sRGB, with its profile.
                JxlColorEncoding srgb;
                JxlColorEncodingSetToSRGB(&srgb, gray ? JXL_TRUE : JXL_FALSE);
                Expect(JxlDecoderSetPreferredColorProfile(dec, &srgb) == JXL_DEC_SUCCESS,
                       "JPEG XL set-up failed");
                metadata->icc =
                    ColorProfile(dec, JXL_COLOR_PROFILE_TARGET_DATA, limits.maxChunkBytes);
            }
            break;
        }
        case JXL_DEC_BOX:
        {
            JxlBoxType type;
            Expect(JxlDecoderGetBoxType(dec, type, JXL_TRUE) == JXL_DEC_SUCCESS,
                   "damaged JPEG XL box");
            exifBox = std::memcmp(type, "Exif", 4) == 0;
            const bool xmp = std::memcmp(type, "xml ", 4) == 0;
            if (exifBox || xmp)
            {
                box.target = exifBox ? &metadata->exif : &metadata->xmp;
                box.bytes.resize(4096);
                Expect(JxlDecoderSetBoxBuffer(dec, box.bytes.data(), box.bytes.size()) ==
                           JXL_DEC_SUCCESS,
                       "damaged JPEG XL box");
            }
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
            GrowBox(dec, &box, limits.maxChunkBytes);
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        {
            Expect(width != 0 && !bitmap && !decoded, "damaged JPEG XL file");
            bitmap = NewRgbBitmap(width, height);
            std::size_t size = 0;
            Expect(JxlDecoderImageOutBufferSize(dec, &format, &size) == JXL_DEC_SUCCESS &&
                       size == std::size_t{bitmap->bytesPerRow} * height,
                   "unexpected JPEG XL image size");
            locked.bitmap = bitmap.get();
            locked.rows = bitmap->Lock(0, height);
            if (conversion)
            {
                converted = {conversion.get(), locked.rows, bitmap->bytesPerRow, width, height};
                const JxlPixelFormat floats{gray ? 1u : 3u, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
                Expect(JxlDecoderSetImageOutCallback(dec, &floats, &TakeConvertedRow, &converted) ==
                           JXL_DEC_SUCCESS,
                       "JPEG XL set-up failed");
            }
            else
            {
                Expect(JxlDecoderSetImageOutBuffer(dec, &format, locked.rows, size) ==
                           JXL_DEC_SUCCESS,
                       "JPEG XL set-up failed");
            }
            if (decodeAlpha)
            {
                const JxlPixelFormat plane{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
                alpha->resize(std::size_t{width} * height);
                Expect(JxlDecoderExtraChannelBufferSize(dec, &plane, &size, alphaChannel) ==
                               JXL_DEC_SUCCESS &&
                           size == alpha->size() &&
                           JxlDecoderSetExtraChannelBuffer(dec, &plane, alpha->data(), size,
                                                           alphaChannel) == JXL_DEC_SUCCESS,
                       "unexpected JPEG XL alpha size");
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
        {
            Expect(locked.rows != nullptr, "the JPEG XL file has no image");
            for (std::uint32_t y = 0; !conversion && y < height; ++y)
            {
                unsigned char* row = locked.rows + std::size_t{bitmap->bytesPerRow} * y;
                CopySwappingRedBlue(row, row, width);
            }
            bitmap->Unlock(locked.rows);
            locked.rows = nullptr;
            // A still image goes on to the boxes after it; of an animation
            // the first frame is enough.
            if (animated)
            {
                return image;
            }
            decoded = true;
            break;
        }
        case JXL_DEC_SUCCESS:
            Expect(decoded, "the JPEG XL file has no image");
            return image;
        default:
            break;
        }
    }
}

void EncodeJxl(const BitmapBuffer& bitmap, std::FILE* file, const PhotoSaveOptions& options,
               const ImageMetadata* metadata, const AlphaPlane* alpha)
{
    std::unique_ptr<JxlEncoder, JxlFree> encoder(JxlEncoderCreate(nullptr));
    JxlEncoder* enc = encoder.get();
    Runner runner;
    Expect(enc != nullptr && runner.runner != nullptr &&
               JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.runner) ==
                   JXL_ENC_SUCCESS,
           "JPEG XL set-up failed");
    const bool gray = bitmap.format == IMAGE_FORMAT_GRAY8;
    // libjxl takes a profile of the image's own colour model only: a gray
    // profile kept from a gray file does not describe RGB pixels.
    const bool grayProfile = metadata != nullptr && metadata->icc.size() >= 20 &&
                             metadata->icc.compare(16, 4, "GRAY") == 0;
    const bool icc = metadata != nullptr && !metadata->icc.empty() && grayProfile == gray;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = bitmap.width;
    info.ysize = bitmap.height;
    info.bits_per_sample = 8;
    info.num_color_channels = gray ? 1 : 3;
    // Lossy files are coded in XYB, which libjxl derives from the pixels
    // through their profile; lossless ones keep the pixels' own values, and
    // so do lossy ones whose profile no colour conversion can start from (a
    // damaged one, or one of another colour model), which libjxl would
    // abort on.
    const bool xyb =
        !options.lossless && (!icc || ProfileConversion::ConvertsFrom(metadata->icc, gray));
    info.uses_original_profile = xyb ? JXL_FALSE : JXL_TRUE;
    if (alpha != nullptr)
    {
        info.alpha_bits = 8;
        info.num_extra_channels = 1;
    }
    Expect(JxlEncoderSetBasicInfo(enc, &info) == JXL_ENC_SUCCESS,
           "the image does not fit a JPEG XL file");
    if (alpha != nullptr)
    {
        JxlExtraChannelInfo extra;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &extra);
        extra.bits_per_sample = 8;
        Expect(JxlEncoderSetExtraChannelInfo(enc, 0, &extra) == JXL_ENC_SUCCESS,
               "JPEG XL set-up failed");
    }
    if (icc)
    {
        Expect(JxlEncoderSetICCProfile(enc,
                                       reinterpret_cast<const std::uint8_t*>(metadata->icc.data()),
                                       metadata->icc.size()) == JXL_ENC_SUCCESS,
               "the ICC profile does not fit a JPEG XL file");
    }
    else
    {
        JxlColorEncoding color;
        JxlColorEncodingSetToSRGB(&color, gray ? JXL_TRUE : JXL_FALSE);
        Expect(JxlEncoderSetColorEncoding(enc, &color) == JXL_ENC_SUCCESS, "JPEG XL set-up failed");
    }
    if (metadata != nullptr && !(metadata->exif.empty() && metadata->xmp.empty()))
    {
        Expect(JxlEncoderUseBoxes(enc) == JXL_ENC_SUCCESS, "JPEG XL set-up failed");
        if (!metadata->exif.empty())
        {
            // The box starts with the offset of the TIFF header: none.
            std::vector<unsigned char> exif(4, 0);
            exif.insert(exif.end(), metadata->exif.begin(), metadata->exif.end());
            Expect(JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE) ==
                       JXL_ENC_SUCCESS,
                   "cannot add the Exif box");
        }
        if (!metadata->xmp.empty())
        {
            Expect(JxlEncoderAddBox(enc, "xml ",
                                    reinterpret_cast<const std::uint8_t*>(metadata->xmp.data()),
                                    metadata->xmp.size(), JXL_FALSE) == JXL_ENC_SUCCESS,
                   "cannot add the XMP box");
        }
        JxlEncoderCloseBoxes(enc);
    }

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    Expect(settings != nullptr &&
               JxlEncoderFrameSettingsSetOption(
                   settings, JXL_ENC_FRAME_SETTING_EFFORT,
                   PhotoOptionValue(PhotoFormat::Jxl, "effort", options.effort)) == JXL_ENC_SUCCESS,
           "invalid JPEG XL settings");
    if (options.lossless)
    {
        Expect(JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS,
               "invalid JPEG XL settings");
    }
    else
    {
        Expect(JxlEncoderSetFrameDistance(
                   settings, Distance(PhotoOptionValue(PhotoFormat::Jxl, "quality",
                                                       options.quality))) == JXL_ENC_SUCCESS,
               "invalid JPEG XL settings");
    }

    // The rows in file order, packed: R, G, B or gray.
    const std::size_t rowBytes = std::size_t{bitmap.width} * (gray ? 1 : 3);
    std::vector<unsigned char> pixels(rowBytes * bitmap.height);
    {
        const LockedRows locked(bitmap);
        for (std::uint32_t y = 0; y < bitmap.height; ++y)
        {
            const unsigned char* row = locked.rows + std::size_t{bitmap.bytesPerRow} * y;
            if (gray)
            {
                std::memcpy(pixels.data() + rowBytes * y, row, rowBytes);
            }
            else
            {
                CopySwappingRedBlue(row, pixels.data() + rowBytes * y, bitmap.width);
            }
        }
    }
    const JxlPixelFormat format{gray ? 1u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Expect(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) ==
               JXL_ENC_SUCCESS,
           "JPEG XL encoding failed");
    if (alpha != nullptr)
    {
        const JxlPixelFormat plane{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        Expect(JxlEncoderSetExtraChannelBuffer(settings, &plane, alpha->data(), alpha->size(), 0) ==
                   JXL_ENC_SUCCESS,
               "JPEG XL encoding failed");
    }
    JxlEncoderCloseInput(enc);

    // libjxl's encoder has no progress or cancel hook, and a runner that
    // refuses a stage stops the process in some of them (a failed check),
    // so a cancel is seen before and after the coder's run.
    ThrowIfCanceled(options);

    std::vector<unsigned char> out(1 << 16);
    std::size_t used = 0;
    for (;;)
    {
        std::uint8_t* next = out.data() + used;
        std::size_t avail = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
        used = static_cast<std::size_t>(next - out.data());
        if (status == JXL_ENC_SUCCESS)
        {
            break;
        }
        Expect(status == JXL_ENC_NEED_MORE_OUTPUT, "JPEG XL encoding failed");
        out.resize(out.size() * 2);
    }
    ThrowIfCanceled(options);
    WriteAll(file, out.data(), used);
}
