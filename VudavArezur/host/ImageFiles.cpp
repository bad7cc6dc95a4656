#include "ImageFiles.h"

#include "AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace
{
enum class FileType
{
    Unknown,
    Png,
    Jpeg,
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
    return FileType::Unknown;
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
} // namespace

void CheckImageSize(std::uint64_t width, std::uint64_t height, const ImageLimits& limits)
{
    if (width == 0 || height == 0)
    {
        throw ImageError("the image has no pixels");
    }
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
    {
        throw ImageError("the image of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels is larger than the limit of " + std::to_string(limits.maxPixels) +
                         " pixels (see --max-pixels)");
    }
}

BitmapPtr NewRgbBitmap(std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t bytesPerRow = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
    if (bytesPerRow > 0xFFFFFFFFu)
    {
        throw ImageError("the image is too wide");
    }
    return BitmapPtr(new BitmapBuffer(width, height, static_cast<std::uint32_t>(bytesPerRow),
                                      IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
}

BitmapPtr ReadImageFile(const std::string& path, const ImageLimits& limits)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
    {
        throw ImageError("cannot open '" + path + "': " + std::strerror(errno));
    }
    unsigned char head[8] = {};
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get()))
    {
        throw ImageError("cannot read '" + path + "': " + std::strerror(errno));
    }
    const FileType type = SniffType(head, length);
    if (type == FileType::Unknown)
    {
        throw ImageError("'" + path + "' is neither a PNG nor a JPEG file");
    }
    std::rewind(file.get());
    try
    {
        return type == FileType::Png ? DecodePng(file.get(), limits)
                                     : DecodeJpeg(file.get(), limits);
    }
    catch (const ImageError& e)
    {
        throw ImageError("'" + path + "': " + e.what());
    }
}

void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, int quality)
{
    const std::string extension = Extension(path);
    const bool png = extension == ".png";
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    if (!png && !jpeg)
    {
        throw ImageError("unknown image type of '" + path + "' (use .png, .jpg or .jpeg)");
    }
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
        else
        {
            EncodeJpeg(bitmap, out.File(), quality);
        }
    }
    catch (const ImageError& e)
    {
        throw ImageError("cannot write '" + path + "': " + e.what());
    }
    out.Commit();
}
