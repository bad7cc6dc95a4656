// The registry of file formats: every entry is found from its files'
// content and from its extensions, named in the messages of files it does
// not know, and refused by name where this build lacks its library.
#include "FileFormats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace
{
// A file of each format from the fuzz corpus.
const std::pair<const char*, const char*> kSeeds[] = {
    {"PNG", "png-rgb8"},
    {"JPEG", "jpeg-gradient"},
    {"TIFF", "tiff-gray-big-endian"},
    {"WebP", "photo-lossy-webp"},
    {"HEIC", "photo-small-heic"},
    {"AVIF", "photo-small-avif"},
    {"JPEG XL", "photo-lossy-jxl"},
    // A TIFF layout: camera files are sniffed before plain TIFF.
    {"camera RAW", "photo-camera-dng"},
};

std::string SeedPath(const char* seed)
{
    return std::string(VUDAV_FUZZ_SEEDS) + "/" + seed;
}

const FileFormat* SniffedFormat(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    EXPECT_TRUE(file) << path;
    if (!file)
    {
        return nullptr;
    }
    unsigned char head[64];
    const std::size_t length = std::fread(head, 1, sizeof head, file.get());
    return FormatOfContent(head, length, file.get());
}

TEST(FileFormats, EachEntryIsFoundByItsContentAndExtensions)
{
    ASSERT_EQ(FileFormats().size(), std::size(kSeeds));
    for (const auto& [name, seed] : kSeeds)
    {
        SCOPED_TRACE(name);
        const FileFormat* format = nullptr;
        for (const FileFormat& known : FileFormats())
        {
            format = std::string(known.name) == name ? &known : format;
        }
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(SniffedFormat(SeedPath(seed)), format);
        ASSERT_FALSE(format->extensions.empty());
        for (const char* extension : format->extensions)
        {
            EXPECT_EQ(FormatOfExtension(extension, false), format) << extension;
            EXPECT_EQ(FormatOfExtension(extension, true), format->writable ? format : nullptr)
                << extension;
        }
    }
}

TEST(FileFormats, UnknownFilesAreRefusedWithEveryKnownName)
{
    ImageNotices notices;
    try
    {
        ReadImageFile(SeedPath("not-an-image"), ImageLimits{64000000}, notices);
        ADD_FAILURE() << "read";
    }
    catch (const ImageError& e)
    {
        EXPECT_NE(std::string(e.what()).find(
                      "is not a PNG, JPEG, TIFF, WebP, HEIC, AVIF, JPEG XL or camera RAW file"),
                  std::string::npos)
            << e.what();
    }
    const BitmapPtr bitmap = NewRgbBitmap(2, 2);
    for (const char* path : {"photo.bmp", "photo.dng", "photo"})
    {
        try
        {
            WriteImageFile(*bitmap, path, SaveOptions{}, notices);
            ADD_FAILURE() << "wrote " << path;
        }
        catch (const ImageError& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "unknown image type of '" + std::string(path) +
                          "' (use .png, .jpg, .jpeg, .tif, .tiff, .webp, .heic, .heif, .avif or "
                          ".jxl)");
        }
    }
}

// Where this build lacks a format's library, its files are still known and
// refused by its name.
TEST(FileFormats, FormatsNotBuiltAreRefusedByName)
{
    for (const auto& [name, seed] : kSeeds)
    {
        const FileFormat* format = SniffedFormat(SeedPath(seed));
        if (format == nullptr || format->decode != nullptr)
        {
            continue;
        }
        ImageNotices notices;
        try
        {
            ReadImageFile(SeedPath(seed), ImageLimits{64000000}, notices);
            ADD_FAILURE() << name;
        }
        catch (const ImageError& e)
        {
            EXPECT_NE(std::string(e.what()).find(std::string(name) +
                                                 " files cannot be read by this build"),
                      std::string::npos)
                << e.what();
        }
    }
}
} // namespace
