#include "ImageFiles.h"

#include "AtomicFile.h"
#include "ImageMetadata.h"
#include "OutputStuff.h"
#include "PhotoCodecs.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
enum class FileType
{
    Unknown,
    Png,
    Jpeg,
    Tiff,
};

FileType SniffType(const unsigned char* head, std::size_t length)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (length >= 8 && std::memcmp(head, png, 8) == 0)
    {
        return FileType::Png;
    }
    if (length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    {
        return FileType::Jpeg;
    }
    // Classic and big TIFF, little- and big-endian.
    if (length >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    {
        return FileType::Tiff;
    }
    return FileType::Unknown;
}

#if defined(VUDAV_HOST_TIFF)
constexpr bool kTiffBuiltIn = true;
#else
constexpr bool kTiffBuiltIn = false;
#endif

const char* KnownTypes()
{
    return kTiffBuiltIn ? "PNG, JPEG, TIFF, WebP, HEIC, AVIF, JPEG XL or camera RAW"
                        : "PNG, JPEG, WebP, HEIC, AVIF, JPEG XL or camera RAW";
}

std::string Extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return std::string();
    }
    std::string extension = path.substr(dot);
    for (char& c : extension)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens path for reading when it is a regular file. A FIFO or device is
// opened without blocking and refused, so that nothing waits for a writer.
std::FILE* OpenRegularFile(const std::string& path)
{
#if defined(_WIN32)
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        throw ImageError("cannot open '" + path + "': " + std::strerror(errno));
    }
    return file;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
    {
        const int error = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        throw ImageError("cannot open '" + path + "': " + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode))
    {
        ::close(fd);
        throw ImageError("cannot open '" + path + "': not a regular file");
    }
    std::FILE* file = nullptr;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (file = ::fdopen(fd, "rb")) == nullptr)
    {
        const int error = errno;
        ::close(fd);
        throw ImageError("cannot open '" + path + "': " + std::strerror(error));
    }
    return file;
#endif
}

// A photo format's file as the other decoders give theirs: the metadata and
// alpha plane beside the bitmap; camera RAW data is developed to 8 bits.
DecodedImage DecodePhotoFile(PhotoFormat format, std::FILE* file, const ImageLimits& limits,
                             ImageNotices& notices)
{
    DecodedImage image;
    PhotoMetadata metadata;
    image.bitmap = DecodePhoto(format, file, limits, &metadata, &image.info.alpha);
    image.info.width = image.bitmap->width;
    image.info.height = image.bitmap->height;
    image.info.metadata.exif = std::move(metadata.exif);
    image.info.metadata.xmp = std::move(metadata.xmp);
    image.info.metadata.icc = std::move(metadata.icc);
    image.info.metadata.iptc = std::move(metadata.iptc);
    image.info.metadata.photoshop = std::move(metadata.photoshop);
    image.info.metadata.density = metadata.density;
    image.info.metadata.orientation = metadata.orientation;
    image.info.bitDepth = metadata.bitDepth;
    // HEIF, JPEG XL and RAW pixels come upright whatever an EXIF block says
    // (HEIF's own transforms rule); the block says so too from here on.
    if (metadata.orientation == 1 && ExifOrientation(image.info.metadata.exif) != 1)
    {
        SetExifOrientation(image.info.metadata, 1, image.info.width, image.info.height, limits);
    }
    if (!metadata.unread.empty())
    {
        notices.Add("metadata not read (" + metadata.unread + ")");
    }
    if (format == PhotoFormat::Raw)
    {
        notices.Add("camera RAW data developed to 8-bit sRGB (the sensor's full depth is lost)");
    }
    else if (metadata.bitDepth > 8)
    {
        notices.Add(std::to_string(metadata.bitDepth) + "-bit samples reduced to 8-bit");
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
} // namespace

DecodedImage ReadImageFile(const std::string& path, const ImageLimits& limits,
                           ImageNotices& notices)
{
    std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path));
    unsigned char head[64] = {};
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get()))
    {
        throw ImageError("cannot read '" + path + "': " + std::strerror(errno));
    }
    PhotoFormat photo;
    if (SniffPhoto(head, length, file.get(), &photo))
    {
        std::rewind(file.get());
        try
        {
            return DecodePhotoFile(photo, file.get(), limits, notices);
        }
        catch (const ImageError& e)
        {
            throw ImageError("'" + path + "': " + e.what());
        }
    }
    const FileType type = SniffType(head, length);
    if (type == FileType::Unknown || (type == FileType::Tiff && !kTiffBuiltIn))
    {
        throw ImageError("'" + path + "' is not a " + KnownTypes() + " file");
    }
    std::rewind(file.get());
    try
    {
        switch (type)
        {
        case FileType::Png:
            return DecodePng(file.get(), limits, notices);
        case FileType::Jpeg:
            return DecodeJpeg(file.get(), limits, notices);
        default:
#if defined(VUDAV_HOST_TIFF)
            return DecodeTiff(file.get(), limits, notices);
#else
            throw ImageError("TIFF files are not supported");
#endif
        }
    }
    catch (const ImageError& e)
    {
        throw ImageError("'" + path + "': " + e.what());
    }
}

namespace
{
bool AllGray(const BitmapBuffer& bitmap)
{
    const LockedRows locked(bitmap);
    const unsigned char* rows = locked.rows;
    bool gray = true;
    for (std::uint32_t y = 0; y < bitmap.height && gray; ++y)
    {
        const unsigned char* row = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y;
        for (std::uint32_t x = 0; x < bitmap.width; ++x)
        {
            if (row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2])
            {
                gray = false;
                break;
            }
        }
    }
    return gray;
}

// resized receives a copy of the metadata whose EXIF pixel dimensions are
// the bitmap's, when they differ from the file's.
EncodeSettings Settle(const BitmapBuffer& bitmap, const SaveOptions& options,
                      ImageMetadata& resized, ImageNotices& notices)
{
    EncodeSettings settings;
    const ImageInfo* like = options.like;
    if (like != nullptr && !options.strip)
    {
        settings.metadata = &like->metadata;
        settings.metadataType = like->type;
        if (like->width != bitmap.width || like->height != bitmap.height)
        {
            resized = like->metadata;
            SetExifOrientation(resized, resized.orientation, bitmap.width, bitmap.height,
                               ImageLimits{});
            settings.metadata = &resized;
        }
    }
    if (like != nullptr && !like->alpha.empty())
    {
        if (like->width == bitmap.width && like->height == bitmap.height)
        {
            settings.alpha = like->alpha.data();
        }
        else
        {
            notices.Add("alpha dropped (the bitmap's size differs from the file it is saved like)");
        }
    }
    settings.gray =
        bitmap.format == IMAGE_FORMAT_GRAY8 || (like != nullptr && like->gray && AllGray(bitmap));
    if (like != nullptr && like->gray && !settings.gray)
    {
        notices.Add("written in colour: the pixels of the gray or palette file it is saved like "
                    "are no longer all gray");
    }
    const bool jpegLike = like != nullptr && like->type == ImageFileType::Jpeg;
    settings.quality = options.quality != 0                  ? options.quality
                       : jpegLike && like->jpeg.quality != 0 ? like->jpeg.quality
                                                             : kDefaultJpegQuality;
    int h = 1;
    int v = 1;
    if (options.subsampling == 0 && jpegLike)
    {
        for (int c = 0; c < 3; ++c)
        {
            settings.samplingH[c] = like->jpeg.samplingH[c];
            settings.samplingV[c] = like->jpeg.samplingV[c];
        }
    }
    else
    {
        const int chosen = options.subsampling != 0 ? options.subsampling
                           : settings.quality >= 90 ? 444
                                                    : 420;
        h = chosen == 444 ? 1 : 2;
        v = chosen == 420 ? 2 : 1;
        settings.samplingH[0] = h;
        settings.samplingV[0] = v;
    }
    settings.progressive = jpegLike && like->jpeg.progressive;
    settings.jfif = !jpegLike || like->jpeg.jfif || options.strip;
    settings.compression = options.compression >= 0 ? options.compression : kDefaultCompression;
    return settings;
}
} // namespace

namespace
{
// A photo format's file with the metadata and alpha plane of the file it is
// saved like.
void WritePhotoFile(PhotoFormat format, const BitmapBuffer& bitmap, const std::string& path,
                    const SaveOptions& options, ImageNotices& notices)
{
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("cannot save a bitmap of format " +
                         std::to_string(static_cast<int>(bitmap.format)) + " as '" + path +
                         "' (formats 3, RGB, and 5, gray, can be saved)");
    }
    AtomicFile out(path);
    try
    {
        const PhotoSaveOptions photo = PhotoOptions(format, options, notices);
        ImageMetadata resized;
        const EncodeSettings settings = Settle(bitmap, options, resized, notices);
        PhotoMetadata metadata;
        if (settings.metadata != nullptr)
        {
            metadata.exif = settings.metadata->exif;
            metadata.xmp = settings.metadata->xmp;
            metadata.icc = settings.metadata->icc;
        }
        AlphaPlane alpha;
        if (settings.alpha != nullptr)
        {
            alpha.assign(settings.alpha,
                         settings.alpha + std::size_t{bitmap.width} * bitmap.height);
        }
        EncodePhoto(format, bitmap, out.File(), photo, &metadata,
                    settings.alpha != nullptr ? &alpha : nullptr);
    }
    catch (const ImageError& e)
    {
        throw ImageError("cannot write '" + path + "': " + e.what());
    }
    out.Commit();
}
} // namespace

void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, const SaveOptions& options,
                    ImageNotices& notices)
{
    const std::string extension = Extension(path);
    PhotoFormat photo;
    if (PhotoFormatOfExtension(extension, &photo))
    {
        WritePhotoFile(photo, bitmap, path, options, notices);
        return;
    }
    const bool png = extension == ".png";
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    const bool tiff = kTiffBuiltIn && (extension == ".tif" || extension == ".tiff");
    if (!png && !jpeg && !tiff)
    {
        throw ImageError(
            "unknown image type of '" + path + "' (use " +
            (kTiffBuiltIn ? ".png, .jpg, .jpeg, .tif, .tiff, .webp, .heic, .heif, .avif or .jxl)"
                          : ".png, .jpg, .jpeg, .webp, .heic, .heif, .avif or .jxl)"));
    }
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("cannot save a bitmap of format " +
                         std::to_string(static_cast<int>(bitmap.format)) + " as '" + path +
                         "' (formats 3, RGB, and 5, gray, can be saved)");
    }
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
    AtomicFile out(path);
    try
    {
        ImageMetadata resized;
        const EncodeSettings settings = Settle(bitmap, options, resized, notices);
        if (png)
        {
            EncodePng(bitmap, settings, out.File(), notices);
        }
        else if (jpeg)
        {
            EncodeJpeg(bitmap, settings, out.File(), notices);
        }
        else
        {
            EncodeTiff(bitmap, settings, out.File(), notices);
        }
    }
    catch (const ImageError& e)
    {
        throw ImageError("cannot write '" + path + "': " + e.what());
    }
    out.Commit();
}

void ReportNotices(const std::string& path, const ImageNotices& notices, bool quiet)
{
    constexpr int kLogLevelInfo = 20000;
    for (const std::string& text : notices.Texts())
    {
        if (!quiet)
        {
            std::cerr << "vudavarezur: '" << path << "': " << text << std::endl;
        }
        LogRecord(kLogLevelInfo, __FILE__, __LINE__, "'", path, "': ", text);
    }
}
