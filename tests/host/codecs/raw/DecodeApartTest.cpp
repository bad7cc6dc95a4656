// A decoder run apart: its image comes back exact, and its failures and
// faults fail only the decode. What it cannot reach is tested per platform
// (DecodeApartConfinement*Test.cpp).
#include "DecodeApartTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{
TEST(DecodeApart, TheImageComesBackAsABitmap)
{
    // 3 x 2 pixels 1 to 18, red first; the bitmap holds blue first, rows of
    // 12 bytes.
    BitmapPtr bitmap = RunHelper("image");
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(bitmap->height, 2u);
    EXPECT_EQ(bitmap->bytesPerRow, 12u);
    EXPECT_EQ(Pixels(*bitmap), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10,
                                                           15, 14, 13, 18, 17, 16}));
}

TEST(DecodeApart, TheDecodersNoticeComesBackWithTheImage)
{
    std::string notice = "left";
    BitmapPtr bitmap = DecodeApart(VUDAV_TEST_HELPER, Bytes("notice"), Limits(), &notice);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(notice, "developed past damaged data");
    DecodeApart(VUDAV_TEST_HELPER, Bytes("image"), Limits(), &notice);
    EXPECT_EQ(notice, "");
}

TEST(DecodeApart, ALargeImageComesBackWhole)
{
    const std::uint32_t width = 1501, height = 1001;
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
    {
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
    }
    BitmapPtr bitmap = RunHelper("large", Limits(std::uint64_t{width} * height));
    std::vector<unsigned char> expected(rgb.size());
    CopySwappingRedBlue(rgb.data(), expected.data(), std::size_t{width} * height);
    EXPECT_EQ(Pixels(*bitmap), expected);
}

TEST(DecodeApart, FailuresComeBackAsTheyWereThrown)
{
    EXPECT_EQ(FailureOf("throw"), "damaged camera RAW data");
    EXPECT_EQ(FailureOf("nothing"), "the decoder gave no image");
    EXPECT_THROW(RunHelper("bad_alloc"), std::bad_alloc);
    // Over the limits: refused where the image is handed over.
    const std::string tooLarge = FailureOf("huge");
    EXPECT_NE(tooLarge.find("larger than the limit"), std::string::npos) << tooLarge;
}

TEST(DecodeApart, ACrashingDecoderFailsOnlyTheDecode)
{
#if defined(_WIN32)
    const std::pair<const char*, const char*> cases[] = {
        {"kill", "(exit status 9)"},
        {"abort", "(exit status 3)"},
        {"exit3", "(exit status 3)"},
        {"wild", "(exception 0xC0000005)"},
    };
#else
    const std::pair<const char*, const char*> cases[] = {
        {"kill", "(signal 9)"},
        {"abort", "(signal 6)"},
        {"exit3", "(exit status 3)"},
        {"wild", "("},
    };
#endif
    // "wild": a stray write through a wild pointer, as a damaged file
    // would cause.
    for (const auto& [command, ending] : cases)
    {
        SCOPED_TRACE(command);
        const std::string failure = FailureOf(command);
        EXPECT_EQ(failure.rfind(std::string("the decoder failed on damaged data ") + ending, 0), 0u)
            << failure;
    }
    // The host goes on decoding.
    EXPECT_EQ(RunHelper("image")->width, 3u);
}

TEST(DecodeApart, TheCameraRawHelperDevelopsAsLibrawDoes)
{
    std::ifstream in(VUDAV_CAMERA_DNG, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty());
    BitmapPtr here;
    DevelopRaw(
        data, Limits(),
        [&](std::uint32_t width, std::uint32_t height, const unsigned char* rgb, const std::string&)
        { here = BitmapFromPackedRgb(width, height, rgb, Limits()); });
    BitmapPtr apart = DecodeApart(HelperProgram(kRawHelper), data, Limits());
    ASSERT_TRUE(here && apart);
    EXPECT_EQ(apart->width, here->width);
    EXPECT_EQ(apart->height, here->height);
    EXPECT_EQ(Pixels(*apart), Pixels(*here));
    // Damaged data: libraw's own reason, from the helper.
    const std::vector<unsigned char> cut(data.begin(), data.begin() + 64);
    EXPECT_THROW(DecodeApart(HelperProgram(kRawHelper), cut, Limits()), ImageError);
}

} // namespace
