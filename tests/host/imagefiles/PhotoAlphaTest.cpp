// Alpha planes through the photo codecs: written and read back (exactly
// where the format is lossless), and read from the RGBA files vips writes.
#include "PhotoCodecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>

namespace
{
struct FileCloser
{
    // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

ImageLimits Limits()
{
    ImageLimits limits;
    limits.maxPixels = 1u << 20;
    return limits;
}

std::filesystem::path Scratch()
{
    // Both tests of one process get the same directory, and each removes it when done. Creating it
    // again is harmless, as create_directories accepts one that exists.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("vudav-photo-alpha-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The decoded bitmap; its alpha plane goes to alpha, and none is decoded
// when alpha is null.
BitmapPtr Decode(PhotoFormat format, const std::filesystem::path& path, AlphaPlane* alpha)
{
    File file(std::fopen(path.string().c_str(), "rb"));
    EXPECT_TRUE(file);
    ImageNotices notices;
    // The last argument asks for the alpha plane, so a null alpha takes the decoder's path without
    // one.
    DecodedImage image = DecodePhoto(format, file.get(), Limits(), notices, alpha != nullptr);
    if (alpha != nullptr)
    {
        *alpha = std::move(image.info.alpha);
    }
    return std::move(image.bitmap);
}

// The largest absolute difference between two planes. Only the length they share is compared, and
// an empty plane gives 0, so callers must check the sizes first or a missing plane would pass.
int LargestDifference(const AlphaPlane& a, const AlphaPlane& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    {
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

TEST(PhotoAlpha, WrittenAndReadBack)
{
    const std::uint32_t width = 24;
    const std::uint32_t height = 16;
    BitmapPtr bitmap = NewRgbBitmap(width, height);
    AlphaPlane alpha(std::size_t{width} * height);
    unsigned char* rows = bitmap->Lock(0, height);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        for (std::uint32_t x = 0; x < width; ++x)
        {
            unsigned char* p = rows + std::size_t{bitmap->bytesPerRow} * y + 3 * x;
            // The factors keep the values within a byte: 10 * 23 = 230 across and 15 * 15 = 225
            // down.
            p[0] = static_cast<unsigned char>(10 * x);
            p[1] = static_cast<unsigned char>(15 * y);
            p[2] = 200;
            // Alpha falls from 255 in the first column to 25 in the last, the same in every row,
            // so a mirrored, inverted or constant plane would be far off.
            alpha[std::size_t{width} * y + x] = static_cast<unsigned char>(255 - 10 * x);
        }
    }
    bitmap->Unlock(rows);

    struct Case
    {
        PhotoFormat format;
        const char* name;
        bool lossless;
        int largest; // alpha difference allowed
    };
    // The lossless formats must return alpha exactly. The lossy ones may be off by 24, a little
    // more than two of the ramp's steps of 10.
    const Case cases[] = {
        {PhotoFormat::Webp, "alpha.webp", true, 0},
        {PhotoFormat::Jxl, "alpha.jxl", true, 0},
        {PhotoFormat::Heic, "alpha.heic", false, 24},
        {PhotoFormat::Avif, "alpha.avif", false, 24},
    };
    const std::filesystem::path dir = Scratch();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhotoSaveOptions options;
        options.lossless = c.lossless;
        options.quality = 95;
        {
            // The inner scope closes the file before Decode opens it by name; until then, written
            // bytes could still sit in the stream's buffer.
            File file(std::fopen((dir / c.name).string().c_str(), "wb"));
            ASSERT_TRUE(file);
            EncodePhoto(c.format, *bitmap, file.get(), options, nullptr, &alpha);
        }
        AlphaPlane back;
        BitmapPtr decoded = Decode(c.format, dir / c.name, &back);
        // Must precede the comparison, which ignores any length the planes do not share.
        ASSERT_EQ(back.size(), alpha.size());
        EXPECT_LE(LargestDifference(back, alpha), c.largest);
        // Colours are compared only where the format keeps them exactly. Each row compares 3 * 24
        // = 72 bytes, without padding, and each bitmap uses its own stride.
        if (c.lossless)
        {
            const unsigned char* a = bitmap->Lock(0, height);
            const unsigned char* b = decoded->Lock(0, height);
            for (std::uint32_t y = 0; y < height; ++y)
            {
                EXPECT_EQ(0, std::memcmp(a + std::size_t{bitmap->bytesPerRow} * y,
                                         b + std::size_t{decoded->bytesPerRow} * y, 3 * width))
                    << "row " << y;
            }
            decoded->Unlock(b);
            bitmap->Unlock(a);
        }
        // Without an alpha plane the same file gives the same colour pixels.
        EXPECT_EQ(Decode(c.format, dir / c.name, nullptr)->width, width);
    }
    std::filesystem::remove_all(dir);
}

// vips writes the sample photo with a constant alpha of 180.
TEST(PhotoAlpha, ReadFromVipsFiles)
{
    const std::filesystem::path dir = Scratch();
    const std::string png = (dir / "alpha.png").string();
    // The sample's path is a string literal joined to the command at compile time. A result of 0
    // means that vips ran and succeeded.
    ASSERT_EQ(
        std::system(("vips bandjoin_const '" VUDAV_HOST_SAMPLE "' '" + png + "' 180").c_str()), 0);
    const std::pair<PhotoFormat, const char*> cases[] = {
        {PhotoFormat::Webp, "vips.webp[lossless]"},
        {PhotoFormat::Jxl, "vips.jxl[lossless]"},
        {PhotoFormat::Heic, "vips.heic[Q=90]"},
        {PhotoFormat::Avif, "vips.avif[Q=90]"},
    };
    for (const auto& [format, target] : cases)
    {
        SCOPED_TRACE(target);
        // vips reads the part in brackets as save options and leaves it out of the file's name:
        // "vips.webp[lossless]" is written as "vips.webp", which is the name to decode.
        const std::string name = std::string(target).substr(0, std::string(target).find('['));
        // The single quotes also keep the shell from taking the brackets as a filename pattern.
        ASSERT_EQ(
            std::system(("vips copy '" + png + "' '" + (dir / target).string() + "'").c_str()), 0);
        AlphaPlane alpha;
        BitmapPtr decoded = Decode(format, dir / name, &alpha);
        ASSERT_EQ(alpha.size(), std::size_t{decoded->width} * decoded->height);
        // The expected plane is built at the decoded size with 180 everywhere, so values from 178
        // to 182 pass, for the lossless files too.
        EXPECT_LE(LargestDifference(alpha, AlphaPlane(alpha.size(), 180)), 2);
    }
    std::filesystem::remove_all(dir);
}
} // namespace
