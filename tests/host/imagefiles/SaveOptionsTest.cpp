// Which save options each format takes: (format, option, value) to a file
// written without notice, a file written with a notice naming the unused
// option, or an error naming the option's range.
#include "ImageFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace
{
// Saves one small bitmap per table row with a single change or two to the default options and
// checks how the save ends. A row describes one of three outcomes: no notice, one exact notice, or
// an ImageError. The setter changes a fresh SaveOptions, WriteImageFile does the work, and the
// branch taken after it is compared with what the row expects.
struct OptionCase
{
    const char* extension;
    const char* option;
    // Applied to default options, so what it leaves alone counts as not set by the user.
    std::function<void(SaveOptions&)> set;
    // Empty: written without notice.
    const char* notice;
    // Empty when the save must succeed; otherwise text that the exception's message has to
    // contain.
    const char* error;
};

// Notices name a group of options even if one was set: quality 80 on a PNG also mentions
// subsampling. Effort is tried at both ends of its ranges: 7 is over WebP's 6, 0 is under JPEG
// XL's 1, and 1 is accepted there.
const OptionCase kCases[] = {
    {"png", "compression 9", [](SaveOptions& o) { o.compression = 9; }, "", ""},
    {"png", "quality 80", [](SaveOptions& o) { o.quality = 80; },
     "quality and subsampling not used (they are JPEG settings)", ""},
    {"png", "effort 3", [](SaveOptions& o) { o.effort = 3; },
     "effort and lossless not used (they are WebP, AVIF and JPEG XL settings)", ""},
    {"jpg", "quality 80", [](SaveOptions& o) { o.quality = 80; }, "", ""},
    {"jpg", "subsampling 420", [](SaveOptions& o) { o.subsampling = 420; }, "", ""},
    {"jpg", "compression 5", [](SaveOptions& o) { o.compression = 5; },
     "compression not used (it is a PNG and TIFF setting)", ""},
    {"tif", "compression 0", [](SaveOptions& o) { o.compression = 0; }, "", ""},
    {"tif", "lossless", [](SaveOptions& o) { o.lossless = true; },
     "effort and lossless not used (they are WebP, AVIF and JPEG XL settings)", ""},
    {"webp", "lossless, effort 6",
     [](SaveOptions& o)
     {
         o.lossless = true;
         o.effort = 6;
     },
     "", ""},
    {"webp", "effort 7", [](SaveOptions& o) { o.effort = 7; }, "",
     "option effort must be from 0 to 6 for WebP files"},
    {"webp", "compression 3", [](SaveOptions& o) { o.compression = 3; },
     "subsampling and compression not used (they are JPEG, PNG and TIFF settings)", ""},
    {"avif", "effort 9, quality 1",
     [](SaveOptions& o)
     {
         o.effort = 9;
         o.quality = 1;
     },
     "", ""},
    {"avif", "lossless", [](SaveOptions& o) { o.lossless = true; },
     "lossless not used (AVIF files do not take it)", ""},
    {"heic", "effort 3", [](SaveOptions& o) { o.effort = 3; },
     "effort not used (HEIC files do not take it)", ""},
    {"jxl", "effort 0", [](SaveOptions& o) { o.effort = 0; }, "",
     "option effort must be from 1 to 9 for JPEG XL files"},
    {"jxl", "lossless, effort 1",
     [](SaveOptions& o)
     {
         o.lossless = true;
         o.effort = 1;
     },
     "", ""},
};

TEST(SaveOptions, EachFormatTakesItsOwn)
{
    const BitmapPtr bitmap = NewRgbBitmap(16, 8);
    for (const OptionCase& c : kCases)
    {
        SCOPED_TRACE(std::string(c.extension) + ", " + c.option);
        // The process id keeps test processes running side by side from writing the same file.
        const std::string path =
            ::testing::TempDir() + "save_options_" + std::to_string(getpid()) + "." + c.extension;
        SaveOptions options;
        c.set(options);
        ImageNotices notices;
        try
        {
            WriteImageFile(*bitmap, path, options, notices);
            // Reached when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(std::string(c.error), "") << "written";
            if (*c.notice == '\0')
            {
                // The streamed text is evaluated only if the expectation fails, so front() is not
                // called on an empty list.
                EXPECT_TRUE(notices.Texts().empty()) << notices.Texts().front();
            }
            else
            {
                // Stops the test before front() if there is no notice, and rejects a second one.
                ASSERT_EQ(notices.Texts().size(), 1u);
                EXPECT_EQ(notices.Texts().front(), c.notice);
            }
        }
        catch (const ImageError& e)
        {
            // A throw in a row without an error text fails and shows the message.
            EXPECT_NE(*c.error, '\0') << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // Opening for reading must fail, since a refused save may not leave a partial file
            // behind.
            std::FILE* left = std::fopen(path.c_str(), "rb");
            EXPECT_EQ(left, nullptr) << "a refused save left a file";
            if (left != nullptr)
            {
                std::fclose(left);
            }
        }
        std::remove(path.c_str());
    }
}
} // namespace
