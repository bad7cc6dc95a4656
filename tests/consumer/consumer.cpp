// A host of its own: makes a bitmap, asks CImageColor for the gray-world
// offsets, then does the same through the plug-in's script functions in a
// Lua state with the "LBitmap" metatable, as every host must provide. Given
// two file names it also corrects a photo without Lua, through the image
// files library, and saves it like the photo.
#include <VudavArezur/BitmapBuffer.h>
#include <VudavArezur/CImageColor.h>
#include <VudavArezur/ImageFiles.h>
#include <VudavArezur/LBitmap.h>
#include <VudavArezur/RegisterInEngine.h>

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

// flat_names.cpp, built with the engine's flat header names.
bool FlatNamesBuild();

namespace
{
// 10 x 10 pixels of red 100, green 150, blue 200 (bytes 200, 150, 100).
BitmapBuffer* NewSample()
{
    auto* bitmap = new BitmapBuffer(10, 10, 32, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
    unsigned char* rows = bitmap->Lock(0, 10);
    for (unsigned y = 0; y < 10; ++y)
    {
        for (unsigned x = 0; x < 10; ++x)
        {
            unsigned char* p = rows + y * bitmap->bytesPerRow + x * 3;
            p[0] = 200;
            p[1] = 150;
            p[2] = 100;
        }
    }
    bitmap->Unlock(rows);
    return bitmap;
}

bool DirectEstimate()
{
    BitmapBuffer* bitmap = NewSample();
    CImageColor engine;
    engine.Create(bitmap->format, bitmap->width, bitmap->height, RowAlignment(*bitmap));
    const unsigned char* rows = static_cast<const BitmapBuffer*>(bitmap)->Lock(0, 10);
    const int added = engine.AddData(10, rows, STAGE_FIRST);
    static_cast<const BitmapBuffer*>(bitmap)->Unlock(rows);
    tagColorInfo offsets{};
    const int estimated = engine.GetBestColor(&offsets);
    delete bitmap;
    std::printf("CImageColor: %d %d %d\n", offsets.channel0, offsets.channel1, offsets.channel2);
    return added == 1 && estimated == 1 && offsets.channel0 == 25 && offsets.channel1 == 0 &&
           offsets.channel2 == -25;
}

int CollectBitmap(lua_State* L)
{
    auto* record = static_cast<LBitmap*>(luaL_checkudata(L, 1, kLBitmapMetatable));
    delete record->bitmap;
    record->bitmap = nullptr;
    return 0;
}

bool ScriptEstimate()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_newmetatable(L, kLBitmapMetatable);
    lua_pushcfunction(L, &CollectBitmap);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    register_in_engine(L);

    luaL_dostring(L, "texts = {} function CallBack(t) texts[#texts + 1] = t end");
    lua_getfield(L, LUA_GLOBALSINDEX, "GetAutoColor");
    pushBitmap(L, NewSample());
    lua_setfield(L, LUA_GLOBALSINDEX, "sample");
    lua_getfield(L, LUA_GLOBALSINDEX, "sample");
    bool ok = lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, "offsets");
    ok = ok && luaL_dostring(L, "corrected = ColorCorrection(sample, offsets)\n"
                                "return string.format('%d %d %d | %s', offsets[1], offsets[2],"
                                " offsets[3], table.concat(texts, ' '))") == 0;
    const std::string result = ok ? lua_tostring(L, -1) : "(failed)";
    lua_close(L);
    std::printf("script: %s\n", result.c_str());
    return result == "25 0 -25 | GetAutoColor:%0 GetAutoColor:OK ColorCorrection:OK";
}
// Loads a photo, adds the offsets CImageColor proposes to its rows in place
// and saves it with the photo's metadata.
bool CorrectPhoto(const char* input, const char* output)
{
    try
    {
        LoadedImage photo = LoadImageFile(input);
        BitmapBuffer& bitmap = *photo.bitmap;
        CImageColor engine;
        unsigned char* rows = bitmap.Lock(0, bitmap.height);
        bool ok =
            engine.Create(bitmap.format, bitmap.width, bitmap.height, RowAlignment(bitmap)) == 1 &&
            engine.AddData(bitmap.height, rows, STAGE_FIRST) == 1;
        tagColorInfo offsets{};
        ok = ok && engine.GetBestColor(&offsets) == 1;
        engine.SetColorValue(offsets);
        ok = ok && engine.Apply(bitmap.height, rows, rows) ==
                       static_cast<kav_ulong>(bitmap.height) * bitmap.bytesPerRow;
        bitmap.Unlock(rows);
        ImageSaveOptions options;
        options.like = &photo.info;
        const std::vector<std::string> notices = SaveImageFile(bitmap, output, options);
        std::printf("photo %ux%u: offsets %d %d %d, %zu notices\n", bitmap.width, bitmap.height,
                    offsets.channel0, offsets.channel1, offsets.channel2, notices.size());
        return ok;
    }
    catch (const std::exception& e)
    {
        std::printf("photo: %s\n", e.what());
        return false;
    }
}
} // namespace

int main(int argc, char** argv)
{
    // The host owns log4cplus: the plug-in only logs through CommonLogger().
    log4cplus::Initializer logging;
    log4cplus::BasicConfigurator().configure();
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    const bool direct = DirectEstimate();
    const bool script = ScriptEstimate();
    const bool photo = argc != 3 || CorrectPhoto(argv[1], argv[2]);
    const bool flat = FlatNamesBuild();
    const bool ok = direct && script && photo && flat;
    std::printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
    return ok ? 0 : 1;
}
