// The EXIF, XMP and ICC blocks of WebP, HEIC and JPEG XL files: found by the
// decoders in files exiftool tagged, and written by the encoders so that
// exiftool reads them and the decoders give the same bytes back.
#include "ImageMetadata.h"
#include "PhotoCodecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
const std::filesystem::path kSeeds = VUDAV_FUZZ_SEEDS;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct PipeCloser
{
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};

ImageLimits Limits()
{
    ImageLimits limits;
    limits.maxPixels = 1u << 20;
    return limits;
}

ImageMetadata Decode(PhotoFormat format, const std::filesystem::path& path)
{
    File file(std::fopen(path.string().c_str(), "rb"));
    EXPECT_TRUE(file);
    ImageNotices notices;
    return DecodePhoto(format, file.get(), Limits(), notices, false).info.metadata;
}

std::string Exiftool(const std::filesystem::path& path, const char* tag)
{
    const std::string command = std::string("exiftool -s3 -") + tag + " '" + path.string() + "'";
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
    {
        out += buffer;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    {
        out.pop_back();
    }
    return out;
}

bool IsTiffHeader(const std::string& exif)
{
    return exif.compare(0, 4, std::string("II*\0", 4)) == 0 ||
           exif.compare(0, 4, std::string("MM\0*", 4)) == 0;
}

// The tagged seeds: Artist and XMP creator "seed", EXIF orientation 6 (the
// DNG's from its first directory, read by the host's TIFF parser).
TEST(PhotoMetadata, DecodersFindWhatExiftoolWrote)
{
    const std::pair<PhotoFormat, const char*> cases[] = {
        {PhotoFormat::Heic, "photo-tagged-small-heic"},
        {PhotoFormat::Jxl, "photo-tagged-lossless-jxl"},
#if defined(VUDAV_HOST_RAW)
        {PhotoFormat::Raw, "photo-tagged-camera-dng"},
#endif
    };
    for (const auto& [format, name] : cases)
    {
        SCOPED_TRACE(name);
        const ImageMetadata metadata = Decode(format, kSeeds / name);
        EXPECT_TRUE(IsTiffHeader(metadata.exif));
        EXPECT_EQ(ExifOrientation(metadata.exif, ImageLimits{64000000}), 6);
        EXPECT_NE(metadata.exif.find("seed"), std::string::npos);
        EXPECT_NE(metadata.xmp.find("<dc:creator>"), std::string::npos);
        EXPECT_NE(metadata.xmp.find("seed"), std::string::npos);
        // The decoders give upright pixels: HEIF's own rotation is applied,
        // and its EXIF orientation does not turn the image; libraw turns
        // the DNG by its orientation.
        EXPECT_EQ(metadata.orientation, 1);
    }
}

// The tagged JPEG XL seed with its Exif and XMP boxes moved after the code
// stream, where other writers put them.
TEST(PhotoMetadata, JpegXlBoxesAfterTheImageAreFound)
{
    std::ifstream in(kSeeds / "photo-tagged-lossless-jxl", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string front;
    std::string back;
    for (std::size_t at = 0; at + 8 <= file.size();)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
        const std::size_t size =
            std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
        ASSERT_GE(size, 8u);
        const std::string type = file.substr(at + 4, 4);
        (type == "Exif" || type == "xml " ? back : front) += file.substr(at, size);
        at += size;
    }
    ASSERT_FALSE(back.empty());
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vudav-tail-" + std::to_string(::getpid()) + ".jxl");
    std::ofstream(path, std::ios::binary) << front << back;
    const ImageMetadata metadata = Decode(PhotoFormat::Jxl, path);
    std::filesystem::remove(path);
    EXPECT_EQ(ExifOrientation(metadata.exif, ImageLimits{64000000}), 6);
    EXPECT_NE(metadata.xmp.find("<dc:creator>"), std::string::npos);
}

TEST(PhotoMetadata, EncodersWriteBlocksThatReadBack)
{
    ImageMetadata metadata = Decode(PhotoFormat::Heic, kSeeds / "photo-tagged-small-heic");
    // libjxl describes the pixels of its sRGB seed with an ICC profile.
    metadata.icc = Decode(PhotoFormat::Jxl, kSeeds / "photo-lossless-jxl").icc;
    ASSERT_FALSE(metadata.icc.empty());

    BitmapPtr bitmap = NewRgbBitmap(16, 8);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vudav-photo-meta-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::pair<PhotoFormat, const char*> cases[] = {
        {PhotoFormat::Webp, "out.webp"},
        {PhotoFormat::Heic, "out.heic"},
        {PhotoFormat::Jxl, "out.jxl"},
    };
    for (const auto& [format, name] : cases)
    {
        SCOPED_TRACE(name);
        const std::filesystem::path path = dir / name;
        {
            File file(std::fopen(path.string().c_str(), "wb"));
            ASSERT_TRUE(file);
            EncodePhoto(format, *bitmap, file.get(), PhotoSaveOptions{}, &metadata);
        }
        EXPECT_EQ(Exiftool(path, "Artist"), "seed");
        EXPECT_EQ(Exiftool(path, "XMP-dc:Creator"), "seed");
        EXPECT_EQ(Exiftool(path, "Orientation"), "Rotate 90 CW");
        // JPEG XL keeps the profile inside its compressed code stream,
        // where exiftool does not look; the decoder's copy below shows it.
        if (format != PhotoFormat::Jxl)
        {
            EXPECT_FALSE(Exiftool(path, "ProfileDescription").empty());
        }
        const ImageMetadata back = Decode(format, path);
        EXPECT_EQ(back.exif, metadata.exif);
        EXPECT_EQ(back.xmp, metadata.xmp);
        EXPECT_EQ(back.icc, metadata.icc);
    }
    std::filesystem::remove_all(dir);
}

#if defined(VUDAV_HOST_RAW)
// A camera file whose metadata is over the limit still develops, upright,
// with the metadata left out and a notice saying why.
TEST(PhotoMetadata, CameraRawNoticesMetadataItCouldNotRead)
{
    ImageLimits small = Limits();
    small.maxChunkBytes = 16;
    File file(std::fopen((kSeeds / "photo-tagged-camera-dng").string().c_str(), "rb"));
    ASSERT_TRUE(file);
    ImageNotices notices;
    const DecodedImage image = DecodePhoto(PhotoFormat::Raw, file.get(), small, notices);
    EXPECT_EQ(image.info.width, 24u);
    EXPECT_EQ(image.info.height, 32u);
    EXPECT_EQ(image.info.metadata.orientation, 1);
    EXPECT_TRUE(image.info.metadata.exif.empty());
    EXPECT_TRUE(image.info.metadata.xmp.empty());
    ASSERT_EQ(notices.Texts().size(), 1u);
    EXPECT_EQ(notices.Texts()[0].rfind("metadata not read (", 0), 0u) << notices.Texts()[0];
    EXPECT_EQ(notices.Texts()[0].back(), ')');
}
#endif
} // namespace
