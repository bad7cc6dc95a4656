#include "ImageFiles.h"

#include "AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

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
    return kTiffBuiltIn ? "PNG, JPEG or TIFF" : "PNG or JPEG";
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
} // namespace

BitmapPtr ReadImageFile(const std::string& path, const ImageLimits& limits)
{
    std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path));
    unsigned char head[8] = {};
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get()))
    {
        throw ImageError("cannot read '" + path + "': " + std::strerror(errno));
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
            return DecodePng(file.get(), limits);
        case FileType::Jpeg:
            return DecodeJpeg(file.get(), limits);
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

void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, int quality)
{
    const std::string extension = Extension(path);
    const bool png = extension == ".png";
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    const bool tiff = kTiffBuiltIn && (extension == ".tif" || extension == ".tiff");
    if (!png && !jpeg && !tiff)
    {
        throw ImageError(
            "unknown image type of '" + path + "' (use " +
            (kTiffBuiltIn ? ".png, .jpg, .jpeg, .tif or .tiff)" : ".png, .jpg or .jpeg)"));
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
    out.Commit();
}
