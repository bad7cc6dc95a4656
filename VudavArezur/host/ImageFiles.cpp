/*
 * Reads and writes image files by path and hands the pixels to the matching codec. Reading goes by
 * content: the first bytes are offered to SniffPhoto, then to SniffType, and the file is rewound
 * before its decoder runs. Writing goes by the lower-case extension, and the encoder writes to an
 * AtomicFile that is committed only after it has returned. ImageError from a codec names no file,
 * so both directions catch it and throw it again with the path added.
 */
#include "ImageFiles.h"

#include "AtomicFile.h"
#include "PhotoCodecs.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace
{
// The types SniffType can tell apart. Photo formats have no value here, since SniffPhoto has
// claimed them before.
enum class FileType
{
    Unknown,
    Png,
    Jpeg,
    Tiff,
};

// Each signature is compared only when length covers it, because a short file fills just part of
// head.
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
// A constant lets the conditions and messages below be plain expressions in both builds. Calls to
// DecodeTiff and EncodeTiff still need the #if, as they are declared only with it.
constexpr bool kTiffBuiltIn = true;
#else
constexpr bool kTiffBuiltIn = false;
#endif

const char* KnownTypes()
{
    return kTiffBuiltIn ? "PNG, JPEG, TIFF, WebP, HEIC, AVIF, JPEG XL or camera RAW"
                        : "PNG, JPEG, WebP, HEIC, AVIF, JPEG XL or camera RAW";
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
} // namespace

std::string LowerCaseExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/photo" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return std::string();
    }
    std::string extension = path.substr(dot);
    for (char& c : extension)
    {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // may be; hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

BitmapPtr ReadImageFile(const std::string& path, const ImageLimits& limits)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
    {
        throw ImageError("cannot open '" + path + "': " + std::strerror(errno));
    }
    unsigned char head[64] = {};
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    // A short read alone is no error: small files are judged by the length that was read.
    if (std::ferror(file.get()))
    {
        throw ImageError("cannot read '" + path + "': " + std::strerror(errno));
    }
    PhotoFormat photo;
    // Asked before SniffType because many camera RAW files begin with a TIFF signature and would
    // otherwise go to the TIFF decoder.
    if (SniffPhoto(head, length, file.get(), &photo))
    {
        // Reading the head moved the file position, and the decoder must see the file from its
        // first byte.
        std::rewind(file.get());
        try
        {
            return DecodePhoto(photo, file.get(), limits, nullptr);
        }
        catch (const ImageError& e)
        {
            throw ImageError("'" + path + "': " + e.what());
        }
    }
    const FileType type = SniffType(head, length);
    // In a build without TIFF such a file gets the same message as an unknown one, and KnownTypes
    // then leaves TIFF out.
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
            return DecodePng(file.get(), limits);
        case FileType::Jpeg:
            return DecodeJpeg(file.get(), limits);
        // Only Tiff gets here, as Unknown was refused above.
        default:
#if defined(VUDAV_HOST_TIFF)
            return DecodeTiff(file.get(), limits);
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

// Sets nothing but the quality; the other options keep their defaults.
void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, int quality)
{
    PhotoSaveOptions options;
    options.quality = quality;
    WriteImageFile(bitmap, path, options);
}

void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path,
                    const PhotoSaveOptions& options)
{
    // A negative quality stands for "not given" and becomes 90 for JPEG. Photo encoders get
    // options unchanged and so see the negative value themselves.
    const int quality = options.quality < 0 ? 90 : options.quality;
    const std::string extension = LowerCaseExtension(path);
    PhotoFormat photo;
    // Photo formats branch off before the IsSavableFormat test, which therefore doesn't apply to
    // them.
    if (PhotoFormatOfExtension(extension, &photo))
    {
        AtomicFile out(path);
        try
        {
            EncodePhoto(photo, bitmap, out.File(), options, nullptr);
        }
        catch (const ImageError& e)
        {
            throw ImageError("cannot write '" + path + "': " + e.what());
        }
        out.Commit();
        return;
    }
    const bool png = extension == ".png";
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    // Without TIFF support these extensions fall into the unknown type error, so the last branch
    // below is reached for TIFF only when it is built in.
    const bool tiff = kTiffBuiltIn && (extension == ".tif" || extension == ".tiff");
    if (!png && !jpeg && !tiff)
    {
        throw ImageError(
            "unknown image type of '" + path + "' (use " +
            (kTiffBuiltIn ? ".png, .jpg, .jpeg, .tif, .tiff, .webp, .heic, .heif, .avif or .jxl)"
                          : ".png, .jpg, .jpeg, .webp, .heic, .heif, .avif or .jxl)"));
    }
    // Refused before the AtomicFile is made, so an unsuitable bitmap doesn't touch the target
    // path.
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("cannot save a bitmap of format " +
                         std::to_string(static_cast<int>(bitmap.format)) + " as '" + path +
                         "' (formats 3, RGB, and 5, gray, can be saved)");
    }
    AtomicFile out(path);
    try
    {
        if (png)
        {
            EncodePng(bitmap, out.File());
        }
        else if (jpeg)
        {
            EncodeJpeg(bitmap, out.File(), quality);
        }
        else
        {
#if defined(VUDAV_HOST_TIFF)
            EncodeTiff(bitmap, out.File());
#endif
        }
    }
    catch (const ImageError& e)
    {
        throw ImageError("cannot write '" + path + "': " + e.what());
    }
    // Must stay last: an encoder that throws leaves the function before this line.
    out.Commit();
}
