// A decoder run apart on Windows: its image comes back exact, its failures
// and faults fail only the decode, and it runs confined: no child process,
// none of the host's handles, no privileges, low integrity, in a job that
// bounds its memory.
#include "DecodeApart.h"

#include <gtest/gtest.h>

#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace
{
ImageLimits Limits(std::uint64_t maxPixels = 1u << 20)
{
    ImageLimits limits;
    limits.maxPixels = maxPixels;
    return limits;
}

std::vector<unsigned char> Pixels(const BitmapBuffer& bitmap)
{
    std::vector<unsigned char> pixels;
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
    {
        const unsigned char* row = rows + std::size_t{bitmap.bytesPerRow} * y;
        pixels.insert(pixels.end(), row, row + std::size_t{bitmap.width} * 3);
    }
    bitmap.Unlock(rows);
    return pixels;
}

BitmapPtr RunHelper(const std::string& command, const ImageLimits& limits = Limits())
{
    return DecodeApart(VUDAV_TEST_HELPER,
                       std::vector<unsigned char>(command.begin(), command.end()), limits);
}

// Wine makes the calls that confine the helper and reports them done, but
// enforces neither a job's process and memory limits nor a token's
// privileges and integrity level; Windows does.
bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string FailureOf(const std::string& command)
{
    try
    {
        RunHelper(command);
    }
    catch (const ImageError& e)
    {
        return e.what();
    }
    return "no failure";
}

TEST(DecodeApartWin32, TheImageComesBackAsABitmap)
{
    BitmapPtr bitmap = RunHelper("image");
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(bitmap->height, 2u);
    EXPECT_EQ(Pixels(*bitmap), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10,
                                                           15, 14, 13, 18, 17, 16}));
}

TEST(DecodeApartWin32, ALargeImageComesBackWhole)
{
    const std::uint32_t width = 1501, height = 1001;
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
    {
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
    }
    std::vector<unsigned char> expected(rgb.size());
    CopySwappingRedBlue(rgb.data(), expected.data(), std::size_t{width} * height);
    EXPECT_EQ(Pixels(*RunHelper("large", Limits(std::uint64_t{width} * height))), expected);
}

TEST(DecodeApartWin32, FailuresComeBackAsTheyWereThrown)
{
    EXPECT_EQ(FailureOf("throw"), "damaged camera RAW data");
    EXPECT_EQ(FailureOf("nothing"), "the decoder gave no image");
    EXPECT_THROW(RunHelper("bad_alloc"), std::bad_alloc);
    const std::string tooLarge = FailureOf("huge");
    EXPECT_NE(tooLarge.find("larger than the limit"), std::string::npos) << tooLarge;
}

TEST(DecodeApartWin32, ACrashingDecoderFailsOnlyTheDecode)
{
    const std::pair<const char*, const char*> cases[] = {
        {"exit3", "(exit status 3)"},
        {"kill", "(exit status 9)"},
        {"abort", "(exit status 3)"},
        {"wild", "(exception 0xC0000005)"},
    };
    for (const auto& [command, ending] : cases)
    {
        SCOPED_TRACE(command);
        EXPECT_EQ(FailureOf(command), std::string("the decoder failed on damaged data ") + ending);
    }
    EXPECT_EQ(RunHelper("image")->width, 3u);
}

TEST(DecodeApartWin32, TheDecoderRunsConfined)
{
    // An inheritable handle of the host's, open while the helper starts.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
    const std::string command =
        "confined " + std::to_string(reinterpret_cast<std::uintptr_t>(write));
    const std::vector<unsigned char> pixels = Pixels(*RunHelper(command));
    ::CloseHandle(read);
    ::CloseHandle(write);
    ASSERT_EQ(pixels.size(), 15u);
    // Blue first: each attempt's outcome is the third byte of its pixel.
    EXPECT_EQ(pixels[5], 0) << "the helper wrote to a handle of the host's";
    EXPECT_EQ(pixels[14], 1) << "the helper is in no job";
    if (UnderWine())
    {
        std::cout << "wine: the job's process limit, the token's privileges and its integrity "
                     "level are not enforced, so not checked\n";
        return;
    }
    EXPECT_EQ(pixels[2], 0) << "the helper started a process";
    EXPECT_EQ(pixels[8], 0) << "the helper holds privileges";
    EXPECT_EQ(pixels[11], 1) << "the helper is not at low integrity";
}

TEST(DecodeApartWin32, TheJobBoundsTheDecodersMemory)
{
    // 1 GiB is more than the job lets a decoder of a 1-megapixel budget
    // commit: the allocation fails in the helper, and the load with it.
    if (UnderWine())
    {
        GTEST_SKIP() << "wine does not enforce a job's memory limit";
    }
    EXPECT_THROW(RunHelper("hog"), std::bad_alloc);
    EXPECT_EQ(RunHelper("image")->width, 3u);
}
} // namespace
