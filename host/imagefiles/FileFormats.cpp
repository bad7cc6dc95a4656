#include "FileFormats.h"

#include "VudavArezur/ImageFiles.h"

#include "CodecModule.h"
#include "ImageMetadata.h"

#include <algorithm>
#include <cstring>

namespace
{
bool SniffPng(const unsigned char* head, std::size_t length, std::FILE*)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return length >= 8 && std::memcmp(head, png, 8) == 0;
}

bool SniffJpeg(const unsigned char* head, std::size_t length, std::FILE*)
{
    return length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Classic and big TIFF, little- and big-endian.
bool SniffTiff(const unsigned char* head, std::size_t length, std::FILE*)
{
    return length >= 4 &&
           ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) &&
             head[3] == 0) ||
            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

// PNG, JPEG and TIFF files take the deflate level, JPEG files the quality
// and chroma; the photo formats' settings are noted as unused.
void NoteUnusedOptions(const SaveOptions& options, bool jpeg, ImageNotices& notices)
{
    if (options.effort >= 0 || options.lossless)
    {
        notices.Add("effort and lossless not used (they are WebP, AVIF and JPEG XL settings)");
    }
    if (!jpeg && (options.quality != 0 || options.subsampling != 0))
    {
        notices.Add("quality and subsampling not used (they are JPEG settings)");
    }
    if (jpeg && options.compression >= 0)
    {
        notices.Add("compression not used (it is a PNG and TIFF setting)");
    }
}

// A PNG, JPEG or TIFF encoder behind the registry's signature.
template <void (*Encode)(const BitmapBuffer&, const EncodeSettings&, std::FILE*, ImageNotices&),
          bool kJpeg = false>
void EncodeWithSettings(const BitmapBuffer& bitmap, const SaveOptions& options, std::FILE* file,
                        ImageNotices& notices)
{
    NoteUnusedOptions(options, kJpeg, notices);
    ImageMetadata resized;
    Encode(bitmap, SettleEncoding(bitmap, options, resized, notices), file, notices);
}

// A photo format's file with its metadata and alpha plane; camera RAW
// data is developed to 8 bits.
DecodedImage DecodePhotoFile(PhotoFormat format, std::FILE* file, const ImageLimits& limits,
                             ImageNotices& notices)
{
    DecodedImage image = DecodePhoto(format, file, limits, notices);
    ImageInfo& info = image.info;
    // HEIF, JPEG XL and RAW pixels come upright whatever an EXIF block says
    // (HEIF's own transforms rule); the block says so too from here on.
    if (info.metadata.orientation == 1 && ExifOrientation(info.metadata.exif, limits) != 1)
    {
        SetExifOrientation(info.metadata, 1, info.width, info.height, limits);
    }
    if (format == PhotoFormat::Raw)
    {
        notices.Add("camera RAW data developed to 8-bit sRGB (the sensor's full depth is lost)");
    }
    else if (info.bitDepth > 8)
    {
        notices.Add(std::to_string(info.bitDepth) + "-bit samples reduced to 8-bit");
    }
    return image;
}

// The photo options a format takes, from SaveBitmap's; a value out of the
// format's range is an error, an option it does not take a notice.
PhotoSaveOptions PhotoOptions(PhotoFormat format, const SaveOptions& options, ImageNotices& notices)
{
    PhotoSaveOptions photo;
    const std::string name = PhotoFormatName(format);
    const auto take = [&](const char* option, bool set, int value, int* out)
    {
        for (const PhotoOptionSpec* known = PhotoOptionSpecs(format); known->name != nullptr;
             ++known)
        {
            if (std::strcmp(known->name, option) != 0)
            {
                continue;
            }
            if (set && !known->isSwitch && (value < known->min || value > known->max))
            {
                throw ImageError("option " + std::string(option) + " must be from " +
                                 std::to_string(known->min) + " to " + std::to_string(known->max) +
                                 " for " + name + " files");
            }
            *out = set ? value : -1;
            return;
        }
        if (set)
        {
            notices.Add(std::string(option) + " not used (" + name + " files do not take it)");
        }
    };
    take("quality", options.quality != 0, options.quality, &photo.quality);
    take("effort", options.effort >= 0, options.effort, &photo.effort);
    int lossless = -1;
    take("lossless", options.lossless, 1, &lossless);
    photo.lossless = lossless == 1;
    photo.canceled = options.canceled;
    if (options.subsampling != 0 || options.compression >= 0)
    {
        notices.Add("subsampling and compression not used (they are JPEG, PNG and TIFF settings)");
    }
    return photo;
}

// A photo format's file with the metadata and alpha plane of the file it is
// saved like.
void EncodePhotoFile(PhotoFormat format, const BitmapBuffer& bitmap, const SaveOptions& options,
                     std::FILE* file, ImageNotices& notices)
{
    const PhotoSaveOptions photo = PhotoOptions(format, options, notices);
    ImageMetadata resized;
    const EncodeSettings settings = SettleEncoding(bitmap, options, resized, notices);
    AlphaPlane alpha;
    if (settings.alpha != nullptr)
    {
        alpha.assign(settings.alpha, settings.alpha + std::size_t{bitmap.width} * bitmap.height);
    }
    EncodePhoto(format, bitmap, file, photo, settings.metadata,
                settings.alpha != nullptr ? &alpha : nullptr);
}

template <PhotoFormat kFormat>
DecodedImage DecodePhotoAs(std::FILE* file, const ImageLimits& limits, ImageNotices& notices)
{
    return DecodePhotoFile(kFormat, file, limits, notices);
}

template <PhotoFormat kFormat>
void EncodePhotoAs(const BitmapBuffer& bitmap, const SaveOptions& options, std::FILE* file,
                   ImageNotices& notices)
{
    EncodePhotoFile(kFormat, bitmap, options, file, notices);
}

// The photo formats' decoders and encoders when this build has their
// library. Whether the library has the codec (a Windows build's libheif may
// have no HEVC encoder) is found when a file asks, from its codec module.
#if defined(VUDAV_HOST_TIFF)
constexpr auto kTiffDecoder = &DecodeTiffFile;
void RequireTiff(bool writing)
{
    if (!writing)
    {
        RequireTiffReader();
    }
}
constexpr auto kTiffRequire = &RequireTiff;
#else
constexpr DecodedImage (*kTiffDecoder)(std::FILE*, const ImageLimits&, ImageNotices&) = nullptr;
constexpr void (*kTiffRequire)(bool) = nullptr;
#endif

template <PhotoFormat kFormat> void RequirePhoto(bool writing)
{
    RequirePhotoCodec(kFormat, writing);
}

// A photo format's entry (its codec folder's) in the registry.
template <PhotoFormat kFormat> FileFormat PhotoFileFormat()
{
    const PhotoFormatEntry& entry = PhotoFormatEntryOf(kFormat);
    std::vector<const char*> extensions;
    for (const char* const* extension = entry.extensions; *extension != nullptr; ++extension)
    {
        extensions.push_back(*extension);
    }
    return {entry.name,
            extensions,
            entry.writable,
            entry.priority,
            entry.sniff,
            entry.built ? &DecodePhotoAs<kFormat> : nullptr,
            entry.built && entry.writable ? &EncodePhotoAs<kFormat> : nullptr,
            RequirePhoto<kFormat>};
}

std::vector<FileFormat> MakeFileFormats()
{
    std::vector<FileFormat> formats = {
        {"PNG", {".png"}, true, 0, SniffPng, DecodePng, EncodeWithSettings<EncodePng>, nullptr},
        {"JPEG",
         {".jpg", ".jpeg"},
         true,
         0,
         SniffJpeg,
         DecodeJpeg,
         EncodeWithSettings<EncodeJpeg, true>,
         nullptr},
        // The writer is the host's own; reading takes libtiff.
        {"TIFF",
         {".tif", ".tiff"},
         true,
         0,
         SniffTiff,
         kTiffDecoder,
         EncodeWithSettings<EncodeTiff>,
         kTiffRequire},
    };
    // The photo formats, as their codec folders define them.
#define VUDAV_PHOTO_FORMAT(name) formats.push_back(PhotoFileFormat<PhotoFormat::name>());
#include "PhotoFormatList.h"
    return formats;
}

// Whether a format can be read or written now: a format of a codec module
// asks it (loading it).
bool Usable(const FileFormat& format, bool writing)
{
    if (writing ? !format.writable || format.encode == nullptr : format.decode == nullptr)
    {
        return false;
    }
    try
    {
        RequireFormat(format, writing);
        return true;
    }
    catch (const ImageError&)
    {
        return false;
    }
}

std::string ListOf(const std::vector<std::string>& items)
{
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        list += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return list;
}
} // namespace

const std::vector<FileFormat>& FileFormats()
{
    static const std::vector<FileFormat> formats = MakeFileFormats();
    return formats;
}

void RequireFormat(const FileFormat& format, bool writing)
{
    if (format.require != nullptr)
    {
        format.require(writing);
    }
}

const FileFormat* FormatOfContent(const unsigned char* head, std::size_t length, std::FILE* file)
{
    static const std::vector<const FileFormat*> bySniffOrder = []
    {
        std::vector<const FileFormat*> order;
        for (const FileFormat& format : FileFormats())
        {
            order.push_back(&format);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const FileFormat* a, const FileFormat* b)
                         { return a->priority > b->priority; });
        return order;
    }();
    for (const FileFormat* format : bySniffOrder)
    {
        if (format->sniff(head, length, file))
        {
            return format;
        }
    }
    return nullptr;
}

const FileFormat* FormatOfExtension(const std::string& extension, bool writing)
{
    for (const FileFormat& format : FileFormats())
    {
        if (writing && !format.writable)
        {
            continue;
        }
        for (const char* known : format.extensions)
        {
            if (extension == known)
            {
                return &format;
            }
        }
    }
    return nullptr;
}

std::string FormatNames(bool written)
{
    std::vector<std::string> names;
    for (const FileFormat& format : FileFormats())
    {
        if (!written || Usable(format, true))
        {
            names.emplace_back(format.name);
        }
    }
    return ListOf(names);
}

std::string WrittenExtensions()
{
    std::vector<std::string> extensions;
    for (const FileFormat& format : FileFormats())
    {
        if (format.writable)
        {
            extensions.insert(extensions.end(), format.extensions.begin(), format.extensions.end());
        }
    }
    return ListOf(extensions);
}

std::vector<ImageFileFormat> ImageFileFormats()
{
    std::vector<ImageFileFormat> formats;
    for (const FileFormat& format : FileFormats())
    {
        formats.push_back({format.name,
                           {format.extensions.begin(), format.extensions.end()},
                           Usable(format, false),
                           Usable(format, true)});
    }
    return formats;
}
