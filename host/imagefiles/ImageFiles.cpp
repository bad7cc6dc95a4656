/*
 * Connects a path to the decoder or encoder of its format. Reading opens the file, looks at its
 * first 64 bytes to choose a format, rewinds and decodes; writing chooses by extension and runs
 * its checks before AtomicFile is made, then commits once the encoder has returned. SettleEncoding
 * merges the caller's options with the settings of the file being imitated, in the order option,
 * that file, default. One ImageNotices object passes through a read or a write and gathers what
 * was reduced or dropped, and ReportNotices prints and logs such a list.
 */
#include "ImageFiles.h"

#include "AtomicFile.h"
#include "FileFormats.h"
#include "ImageMetadata.h"
#include "OutputStuff.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::string Extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" gives "", while "a.b/c.JPG"
    // gives ".jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return std::string();
    }
    std::string extension = path.substr(dot);
    for (char& c : extension)
    {
        // The cast to unsigned char matters for bytes above 127, because std::tolower is undefined
        // for negative values other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

namespace
{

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
    // The type is checked on the open descriptor, not on the path, so the file tested is the file
    // that is read even if the path is replaced meanwhile.
    if (fd < 0 || ::fstat(fd, &info) != 0)
    {
        // errno is saved first because close may overwrite it before the message is built.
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
    // O_NONBLOCK served the open alone and is cleared before the stream is made. Once fdopen
    // succeeds the stream owns the descriptor; when either call fails it is still ours and must be
    // closed here.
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

DecodedImage ReadImageFile(const std::string& path, const ImageLimits& limits,
                           ImageNotices& notices)
{
    std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path));
    unsigned char head[64] = {};
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    // Tested before the length, since a failed read can also return 0 bytes and would otherwise be
    // reported as an empty file.
    if (std::ferror(file.get()))
    {
        throw ImageError("cannot read '" + path + "': " + std::strerror(errno));
    }
    if (length == 0)
    {
        throw ImageError("'" + path + "' is empty");
    }
    const FileFormat* format = FormatOfContent(head, length, file.get());
    if (format == nullptr)
    {
        throw ImageError("'" + path + "' is not a " + FormatNames() + " file");
    }
    // The format table also holds formats without a decoder, so a recognised file gets a message
    // naming its format instead of "is not a".
    if (format->decode == nullptr)
    {
        throw ImageError("'" + path + "': " + format->name + " files cannot be read by this build");
    }
    // The decoder must start at byte 0, but the detection above has already moved the read
    // position.
    std::rewind(file.get());
    try
    {
        DecodedImage image = format->decode(file.get(), limits, notices);
        // Done once here for all decoders, so that code using the metadata later starts from
        // blocks that can be walked to the end.
        KeepWellFormedPhotoshop(image.info.metadata, notices);
        return image;
    }
    catch (const ImageError& e)
    {
        throw ImageError("'" + path + "': " + e.what());
    }
}

namespace
{
// Expects three bytes per pixel, so a gray bitmap must not be passed; SettleEncoding tests for
// that format first. The first pixel whose bytes differ ends both loops.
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

} // namespace

EncodeSettings SettleEncoding(const BitmapBuffer& bitmap, const SaveOptions& options,
                              ImageMetadata& resized, ImageNotices& notices)
{
    // The result borrows its metadata and alpha pointers from options.like or from resized, so
    // both must outlive the settings.
    EncodeSettings settings;
    const ImageInfo* like = options.like;
    if (like != nullptr && !options.strip)
    {
        settings.metadata = &like->metadata;
        settings.metadataType = like->type;
        if (like->width != bitmap.width || like->height != bitmap.height)
        {
            // The loaded file's info is const and may serve further saves, so the new dimensions
            // go into the caller's copy. The orientation is passed back unchanged.
            resized = like->metadata;
            SetExifOrientation(resized, resized.orientation, bitmap.width, bitmap.height,
                               ImageLimits{});
            settings.metadata = &resized;
        }
    }
    if (like != nullptr && !like->alpha.empty())
    {
        // The plane has one value per pixel of the old size and cannot be laid over a bitmap of
        // another size. It is taken even with strip, which affects the metadata and jfif.
        if (like->width == bitmap.width && like->height == bitmap.height)
        {
            settings.alpha = like->alpha.data();
        }
        else
        {
            notices.Add("alpha dropped (the bitmap's size differs from the file it is saved like)");
        }
    }
    // An RGB bitmap is written gray only if the imitated file was gray too; gray-looking pixels
    // alone do not change the file's kind. The order of the tests also spares the pixel scan when
    // its answer is not needed.
    settings.gray =
        bitmap.format == IMAGE_FORMAT_GRAY8 || (like != nullptr && like->gray && AllGray(bitmap));
    if (like != nullptr && like->gray && !settings.gray)
    {
        notices.Add("written in colour: the pixels of the gray or palette file it is saved like "
                    "are no longer all gray");
    }
    const bool jpegLike = like != nullptr && like->type == ImageFileType::Jpeg;
    // 0 means "not given" in both places: quality 0 with a JPEG estimated at 83 gives 83, and with
    // an estimate of 0 gives kDefaultJpegQuality.
    settings.quality = options.quality != 0                  ? options.quality
                       : jpegLike && like->jpeg.quality != 0 ? like->jpeg.quality
                                                             : kDefaultJpegQuality;
    int h = 1;
    int v = 1;
    // An explicit subsampling wins; otherwise a JPEG's own factors are copied for all three
    // components, whatever the quality.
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
        // Quality 90 gives 444 and 89 gives 420. As factors of the first component, 444 is 1x1,
        // 422 is 2x1 and 420 is 2x2; the other components keep the values EncodeSettings starts
        // with.
        const int chosen = options.subsampling != 0 ? options.subsampling
                           : settings.quality >= 90 ? 444
                                                    : 420;
        h = chosen == 444 ? 1 : 2;
        v = chosen == 420 ? 2 : 1;
        settings.samplingH[0] = h;
        settings.samplingV[0] = v;
    }
    settings.progressive = jpegLike && like->jpeg.progressive;
    if (jpegLike)
    {
        settings.restartInterval = like->jpeg.restartInterval;
        settings.restartRows = like->jpeg.restartRows;
    }
    // Off only when imitating a JPEG that had no JFIF header and its metadata is kept.
    settings.jfif = !jpegLike || like->jpeg.jfif || options.strip;
    // 0 is a real level, so the test for "not given" is a negative value.
    settings.compression = options.compression >= 0 ? options.compression : kDefaultCompression;
    return settings;
}

void WriteImageFile(const BitmapBuffer& bitmap, const std::string& path, const SaveOptions& options,
                    ImageNotices& notices)
{
    const FileFormat* format = FormatOfExtension(Extension(path), true);
    if (format == nullptr)
    {
        throw ImageError("unknown image type of '" + path + "' (use " + WrittenExtensions() + ")");
    }
    // SettleEncoding relies on this check: past it a bitmap is either gray or has the three bytes
    // per pixel that AllGray reads.
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("cannot save a bitmap of format " +
                         std::to_string(static_cast<int>(bitmap.format)) + " as '" + path +
                         "' (formats 3, RGB, and 5, gray, can be saved)");
    }
    if (format->encode == nullptr)
    {
        throw ImageError("cannot write '" + path + "': " + format->name +
                         " files cannot be written by this build; write " + FormatNames(true));
    }
    // Before the file is made: a codec module that cannot be loaded, or a
    // library without the encoder, leaves nothing.
    try
    {
        RequireFormat(*format, true);
    }
    catch (const ImageError& e)
    {
        throw ImageError("cannot write '" + path + "': " + e.what() + "; write " +
                         FormatNames(true));
    }
    AtomicFile out(path);
    try
    {
        format->encode(bitmap, options, out.File(), notices);
    }
    catch (const ImageError& e)
    {
        throw ImageError("cannot write '" + path + "': " + e.what());
    }
    // Reached only when the encoder returned normally; an exception skips it, so an unfinished
    // file does not take the path's place.
    out.Commit();
}

void ReportNotices(const std::string& path, const ImageNotices& notices, bool quiet)
{
    constexpr int kLogLevelInfo = 20000;
    for (const std::string& text : notices.Texts())
    {
        // Tested inside the loop because quiet silences standard error alone; the log record below
        // is made either way.
        if (!quiet)
        {
            std::cerr << "vudavarezur: '" << path << "': " << text << std::endl;
        }
        LogRecord(kLogLevelInfo, __FILE__, __LINE__, "'", path, "': ", text);
    }
}
