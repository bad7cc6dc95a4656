// The image files library through its public header only, as an embedding
// program uses it: files from C++ and the script functions in a Lua state.
#include <VudavArezur/ImageFiles.h>

#include "PlatformCalls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
std::string TempPath(const char* name)
{
    // The process id keeps two runs of the tests at the same time from using the same file. The
    // name comes last so that its extension stays at the end of the path.
    return ::testing::TempDir() + "imagefiles_" + std::to_string(_getpid()) + "_" + name;
}

// 7 x 5 pixels, every byte different from its neighbours.
std::unique_ptr<BitmapBuffer> Pattern()
{
    // A row holds 7 * 3 = 21 pixel bytes. The loop below steps 24 bytes per row, so the last 3
    // bytes of each row are padding that it leaves alone.
    auto bitmap =
        std::make_unique<BitmapBuffer>(7, 5, 24, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
    unsigned char* rows = bitmap->Lock(0, 5);
    for (unsigned y = 0; y < 5; ++y)
    {
        for (unsigned x = 0; x < 21; ++x)
        {
            // Neighbours in a row differ by 11, rows by 37. The cast wraps large sums: the last
            // byte is 4 * 37 + 20 * 11 = 368, stored as 112.
            rows[y * 24 + x] = static_cast<unsigned char>(y * 37 + x * 11);
        }
    }
    bitmap->Unlock(rows);
    return bitmap;
}

bool FileExists(const std::string& path)
{
    // Existence is judged by opening for reading, so a file that cannot be read counts as absent.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr)
    {
        std::fclose(file);
    }
    return file != nullptr;
}

TEST(ImageFilesLibrary, PngRoundTripKeepsEveryPixel)
{
    ASSERT_TRUE(ImageFilesSupported());
    const std::string path = TempPath("round.png");
    const auto bitmap = Pattern();
    EXPECT_TRUE(SaveImageFile(*bitmap, path).empty());
    LoadedImage loaded = LoadImageFile(path);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove(path.c_str());
    ASSERT_NE(loaded.bitmap, nullptr);
    EXPECT_EQ(loaded.info.type, ImageFileType::Png);
    EXPECT_EQ(loaded.info.path, path);
    ASSERT_EQ(loaded.bitmap->width, 7u);
    ASSERT_EQ(loaded.bitmap->height, 5u);
    const BitmapBuffer& in = *bitmap;
    const BitmapBuffer& out = *loaded.bitmap;
    const unsigned char* a = in.Lock(0, 5);
    const unsigned char* b = out.Lock(0, 5);
    for (unsigned y = 0; y < 5; ++y)
    {
        // Only the 21 pixel bytes of a row are compared, as padding carries no image data. Each
        // side steps by its own bytesPerRow, so the loaded bitmap may pad its rows differently.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + y * in.bytesPerRow), 21),
                  std::string(reinterpret_cast<const char*>(b + y * out.bytesPerRow), 21))
            << "row " << y;
    }
    in.Unlock(a);
    out.Unlock(b);
}

// The photo formats' settings reach their encoders: a lossless WebP keeps
// every pixel, an effort out of WebP's range is refused.
TEST(ImageFilesLibrary, SaveTakesEffortAndLossless)
{
    bool webp = false;
    for (const ImageFileFormat& format : ImageFileFormats())
    {
        // Being listed is not enough: a format can be known to the build without being writable,
        // and the test needs to save.
        webp = webp || (format.name == "WebP" && format.writable);
    }
    if (!webp)
    {
        GTEST_SKIP() << "this build writes no WebP files";
    }
    const std::string path = TempPath("lossless.webp");
    const auto bitmap = Pattern();
    ImageSaveOptions options;
    options.lossless = true;
    // 6 is the highest effort WebP takes, so this save also shows that the upper end of the range
    // is accepted.
    options.effort = 6;
    EXPECT_TRUE(SaveImageFile(*bitmap, path, options).empty());
    LoadedImage loaded = LoadImageFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(loaded.bitmap->width, 7u);
    const unsigned char* a = bitmap->Lock(0, 5);
    const unsigned char* b = loaded.bitmap->Lock(0, 5);
    for (unsigned y = 0; y < 5; ++y)
    {
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(a + y * bitmap->bytesPerRow), 21),
            std::string(reinterpret_cast<const char*>(b + y * loaded.bitmap->bytesPerRow), 21))
            << "row " << y;
    }
    bitmap->Unlock(a);
    loaded.bitmap->Unlock(b);

    // One past the range. The options stay otherwise as they were in the save that worked, so the
    // effort alone must cause the refusal.
    options.effort = 7;
    try
    {
        SaveImageFile(*bitmap, path, options);
        ADD_FAILURE() << "saved with effort 7";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("option effort must be from 0 to 6 for WebP files"),
                  std::string::npos)
            << e.what();
    }
    // The first save's file was removed above, so a file here could only come from the refused
    // save, which must leave nothing behind.
    EXPECT_FALSE(FileExists(path));
}

TEST(ImageFilesLibrary, FailuresThrowNamingTheFile)
{
    // Nothing creates this file; the message must carry its full path.
    const std::string missing = TempPath("missing.png");
    try
    {
        LoadImageFile(missing);
        FAIL() << "loaded a missing file";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }

    const std::string unknown = TempPath("picture.bmp");
    EXPECT_THROW(SaveImageFile(*Pattern(), unknown), std::runtime_error);
    EXPECT_FALSE(FileExists(unknown));
}

TEST(ImageFilesLibrary, LoadRefusesFilesOverThePixelLimit)
{
    const std::string path = TempPath("limit.png");
    SaveImageFile(*Pattern(), path);
    ImageLoadOptions options;
    // The pattern has 7 * 5 = 35 pixels. A limit of 34 is one too few and refuses it, while 35 is
    // met exactly and lets it load: the limit is inclusive.
    options.maxPixels = 34;
    EXPECT_THROW(LoadImageFile(path, options), std::runtime_error);
    options.maxPixels = 35;
    EXPECT_EQ(LoadImageFile(path, options).bitmap->width, 7u);
    std::remove(path.c_str());
}

// One call gives a state the host's script API, with the given limit.
TEST(ImageFilesLibrary, RegisterGivesTheScriptFunctions)
{
    lua_State* L = luaL_newstate();
    // The script needs the standard library for ipairs, assert, pcall, type and getmetatable.
    luaL_openlibs(L);
    ImageScriptSettings settings;
    // Chosen to sit on the edge: the script's 10 x 10 bitmap uses all 100 pixels, and its 11 x 10
    // one needs 110 and must fail.
    settings.maxPixels = 100;
    RegisterImageFiles(L, settings);
    const std::string path = TempPath("script.png");
    // Handed over as a global instead of being pasted into the script, so backslashes or quotes in
    // the path need no escaping.
    lua_pushstring(L, path.c_str());
    lua_setglobal(L, "path");
    // A failed assert in the script makes the whole chunk fail, with the assert's text as its
    // error. The chunk returns both dimensions of the reloaded bitmap in one number.
    const char* script = R"(
        for _, name in ipairs({"NewBitmap", "LoadBitmap", "SaveBitmap", "GetAlpha"}) do
            assert(type(_G[name]) == "function", name)
        end
        local b = NewBitmap(10, 10, 3)
        assert(not pcall(NewBitmap, 11, 10, 3), "the limit")
        assert(type(getmetatable(b)) ~= "table", "the metatable is protected")
        SaveBitmap(b, path)
        local c = LoadBitmap(path)
        return c:Width() * 1000 + c:Height()
    )";
    // luaL_dostring gives 0 on success. On failure the error message is on top of the stack, where
    // the streamed text reads it.
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    // Width 10 and height 10 make 10 * 1000 + 10.
    EXPECT_EQ(lua_tonumber(L, -1), 10010);
    lua_close(L);
    std::remove(path.c_str());
}
} // namespace
