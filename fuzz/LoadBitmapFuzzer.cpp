// Fuzz target: the host's LoadBitmap on mutated PNG, JPEG, TIFF, WebP,
// HEIC/AVIF, JPEG XL and camera RAW files.
//
// The input is the file itself, read through a memory file. A load either
// raises a Lua error with a "LoadBitmap: " text or gives an RGB 24-bit
// bitmap within the pixel limit, whose rows are then read whole, measured
// with GetAutoColor, corrected with ColorCorrection and saved again like the
// loaded bitmap (with its metadata and alpha): in the same format, lossless
// WebP and JPEG XL for those, PNG for HEIF and RAW; all but JPEG must load
// back to the same pixels. Loaded with orient = true it keeps its pixel
// count. Nothing may be left behind once the state is closed.
#include "BitmapScript.h"
#include "FuzzInput.h"
#include "ImageScript.h"
#include "LBitmap.h"
#include "PhotoCodecs.h"
#include "RegisterInEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
// Small enough that every decoded image stays quick to check.
constexpr std::uint64_t kMaxPixels = 1u << 18;

int g_file = -1;
std::string g_path;          // the memory file holding the input
std::filesystem::path g_dir; // where bitmaps are saved again

int RecordCallBack(lua_State* L)
{
    auto* messages = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
    messages->emplace_back(luaL_checkstring(L, 1));
    return 0;
}

// Calls the global function with the arguments on the stack; true on
// success, with nresults results left, or false with the error text.
bool Call(lua_State* L, const char* function, int nargs, int nresults, std::string* error)
{
    lua_getglobal(L, function);
    lua_insert(L, -1 - nargs);
    if (lua_pcall(L, nargs, nresults, 0) != 0)
    {
        const char* text = lua_tostring(L, -1);
        *error = text != nullptr ? text : "";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

enum class Kind
{
    Png,
    Jpeg,
    Tiff,
    Photo,
    Other,
};

struct SaveAs
{
    const char* extension;
    bool lossless;
    const PhotoFormat* photo = nullptr; // the loaded file's format, for photo files
};

// Where a decoded bitmap is saved again, and whether the save is lossless.
SaveAs SaveAsOf(Kind kind, const PhotoFormat& photo)
{
    switch (kind)
    {
    case Kind::Png:
        return {"png", true};
    case Kind::Tiff:
        return {"tif", true};
    case Kind::Jpeg:
        return {"jpg", false};
    default:
        return photo == PhotoFormat::Webp  ? SaveAs{"webp", true, &photo}
               : photo == PhotoFormat::Jxl ? SaveAs{"jxl", true, &photo}
                                           : SaveAs{"png", true, &photo};
    }
}

Kind KindOf(const std::uint8_t* data, std::size_t size, std::FILE* file, PhotoFormat* photo)
{
    if (SniffPhoto(data, std::min<std::size_t>(size, 64), file, photo))
    {
        return Kind::Photo;
    }
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
    {
        return Kind::Png;
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    {
        return Kind::Jpeg;
    }
    if (size >= 4 && (std::memcmp(data, "II", 2) == 0 || std::memcmp(data, "MM", 2) == 0))
    {
        return Kind::Tiff;
    }
    return Kind::Other;
}

// The pixel bytes of every row, without the padding.
std::vector<std::uint8_t> Pixels(const BitmapBuffer& bitmap)
{
    std::vector<std::uint8_t> pixels;
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    for (std::uint32_t r = 0; r < bitmap.height; ++r)
    {
        const unsigned char* row = rows + std::size_t(r) * bitmap.bytesPerRow;
        pixels.insert(pixels.end(), row, row + std::size_t(bitmap.width) * 3);
    }
    bitmap.Unlock(rows);
    return pixels;
}

// A photo file that loads also decodes with its metadata and alpha plane
// to the same pixels; the alpha plane, where there is one, survives a
// lossless WebP or JPEG XL file.
void CheckPhotoSides(PhotoFormat photo, const std::vector<std::uint8_t>& pixels)
{
    ImageLimits limits;
    limits.maxPixels = kMaxPixels;
    ImageNotices notices;
    DecodedImage image;
    {
        // A stream of its own: a FILE kept open from input to input may
        // serve a rewind from its buffer of the last input.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(g_path.c_str(), "rb"),
                                                             &std::fclose);
        FUZZ_CHECK(file != nullptr);
        try
        {
            image = DecodePhoto(photo, file.get(), limits, notices);
        }
        catch (const ImageError&)
        {
            // Damaged alpha data may fail the decode that takes the plane;
            // without it the file loaded.
            return;
        }
    }
    const BitmapPtr& bitmap = image.bitmap;
    const AlphaPlane& alpha = image.info.alpha;
    // libraw 0.20 reads values it never set while it parses some damaged
    // TIFF directories, so its output for those may differ run to run.
    FUZZ_CHECK(Pixels(*bitmap) == pixels || photo == PhotoFormat::Raw);
    FUZZ_CHECK(alpha.empty() || alpha.size() == std::size_t{bitmap->width} * bitmap->height);
    FUZZ_CHECK(image.info.metadata.orientation >= 1 && image.info.metadata.orientation <= 8);
    if (alpha.empty() || (photo != PhotoFormat::Webp && photo != PhotoFormat::Jxl))
    {
        return;
    }
    const std::string path = (g_dir / "alpha").string();
    PhotoSaveOptions options;
    options.lossless = true;
    options.effort = 1;
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(out != nullptr);
        EncodePhoto(photo, *bitmap, out, options, nullptr, &alpha);
        FUZZ_CHECK(std::fclose(out) == 0);
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(in != nullptr);
    const DecodedImage again = DecodePhoto(photo, in, limits, notices);
    std::fclose(in);
    const AlphaPlane& back = again.info.alpha;
    // An encoder may leave out an alpha plane that is opaque throughout.
    const bool opaque =
        std::all_of(alpha.begin(), alpha.end(), [](unsigned char a) { return a == 255; });
    FUZZ_CHECK((back == alpha || (back.empty() && opaque)) && Pixels(*again.bitmap) == pixels);
}

void CheckLoaded(lua_State* L, SaveAs saveAs, std::vector<std::string>& messages)
{
    FUZZ_CHECK(lua_type(L, -1) == LUA_TUSERDATA);
    const auto* record = static_cast<LBitmap*>(lua_touserdata(L, -1));
    FUZZ_CHECK(record->bitmap != nullptr);
    const BitmapBuffer& bitmap = *record->bitmap;
    FUZZ_CHECK(bitmap.format == IMAGE_FORMAT_RGB24);
    FUZZ_CHECK(bitmap.width > 0 && bitmap.height > 0);
    FUZZ_CHECK(std::uint64_t(bitmap.width) * bitmap.height <= kMaxPixels);
    FUZZ_CHECK(bitmap.bytesPerRow == ((3u * bitmap.width + 3u) & ~3u));
    const std::vector<std::uint8_t> pixels = Pixels(bitmap); // every row is read
    if (saveAs.photo != nullptr)
    {
        CheckPhotoSides(*saveAs.photo, pixels);
    }

    // The plug-in takes every decoded bitmap.
    std::string error;
    messages.clear();
    lua_pushvalue(L, -1);
    FUZZ_CHECK(Call(L, "GetAutoColor", 1, 1, &error));
    FUZZ_CHECK(lua_type(L, -1) == LUA_TTABLE);
    FUZZ_CHECK(!messages.empty() && messages.back() == "GetAutoColor:OK");
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    FUZZ_CHECK(Call(L, "ColorCorrection", 2, 1, &error));
    FUZZ_CHECK(lua_type(L, -1) == LUA_TUSERDATA);
    FUZZ_CHECK(!messages.empty() && messages.back() == "ColorCorrection:OK");
    lua_pop(L, 1);

    // Saved and loaded again: lossless files give the same pixels back.
    const std::string saved = (g_dir / (std::string("again.") + saveAs.extension)).string();
    // Like the loaded bitmap: its metadata, alpha and settings are written.
    lua_pushvalue(L, -1);
    lua_pushstring(L, saved.c_str());
    lua_newtable(L);
    lua_pushvalue(L, -5);
    lua_setfield(L, -2, "like");
    if (std::strcmp(saveAs.extension, "webp") == 0 || std::strcmp(saveAs.extension, "jxl") == 0)
    {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "lossless");
        lua_pushinteger(L, 1);
        lua_setfield(L, -2, "effort");
    }
    FUZZ_CHECK(Call(L, "SaveBitmap", 3, 0, &error));
    lua_pushstring(L, saved.c_str());
    FUZZ_CHECK(Call(L, "LoadBitmap", 1, 1, &error));
    const auto* again = static_cast<LBitmap*>(lua_touserdata(L, -1));
    FUZZ_CHECK(again != nullptr && again->bitmap != nullptr);
    FUZZ_CHECK(again->bitmap->width == bitmap.width && again->bitmap->height == bitmap.height);
    if (saveAs.lossless)
    {
        FUZZ_CHECK(Pixels(*again->bitmap) == pixels);
    }
    lua_pop(L, 1);

    // Turned upright: the same pixels, perhaps with the sides swapped.
    lua_pushstring(L, g_path.c_str());
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "orient");
    // libraw's unset values may also fail the second load of a damaged file.
    const bool raw = saveAs.photo != nullptr && *saveAs.photo == PhotoFormat::Raw;
    if (!Call(L, "LoadBitmap", 2, 1, &error))
    {
        FUZZ_CHECK(raw && error.rfind("LoadBitmap: ", 0) == 0);
        return;
    }
    const auto* upright = static_cast<LBitmap*>(lua_touserdata(L, -1));
    FUZZ_CHECK(upright != nullptr && upright->bitmap != nullptr);
    const BitmapBuffer& turned = *upright->bitmap;
    FUZZ_CHECK((turned.width == bitmap.width && turned.height == bitmap.height) ||
               (turned.width == bitmap.height && turned.height == bitmap.width));
    lua_pop(L, 1);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The registration line would flood the output.
    std::cout.setstate(std::ios::failbit);
    g_file = memfd_create("fuzz-load-bitmap", 0);
    FUZZ_CHECK(g_file >= 0);
    g_path = "/proc/self/fd/" + std::to_string(g_file);
    char dir[] = "/tmp/vudav-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    g_dir = dir;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FUZZ_CHECK(ftruncate(g_file, 0) == 0);
    FUZZ_CHECK(pwrite(g_file, data, size, 0) == static_cast<ssize_t>(size));
    PhotoFormat photo = PhotoFormat::Webp;
    Kind kind = Kind::Other;
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(g_path.c_str(), "rb"),
                                                             &std::fclose);
        FUZZ_CHECK(file != nullptr);
        kind = KindOf(data, size, file.get(), &photo);
    }
    {
        lua_State* L = luaL_newstate();
        lua_pushcfunction(L, &luaopen_base);
        lua_call(L, 0, 0);
        RegisterBitmapType(L, kMaxPixels);
        RegisterImageFunctions(L, kMaxPixels, true);
        register_in_engine(L);
        std::vector<std::string> messages;
        lua_pushlightuserdata(L, &messages);
        lua_pushcclosure(L, &RecordCallBack, 1);
        lua_setglobal(L, "CallBack");

        std::string error;
        lua_pushstring(L, g_path.c_str());
        if (Call(L, "LoadBitmap", 1, 1, &error))
        {
            FUZZ_CHECK(kind != Kind::Other);
            CheckLoaded(L, SaveAsOf(kind, photo), messages);
        }
        else
        {
            FUZZ_CHECK(error.rfind("LoadBitmap: ", 0) == 0);
        }
        lua_close(L);
    }
    FUZZ_CHECK(BitmapBuffer::LiveBuffers() == 0);
    return 0;
}
