// Codec failures arrive as exceptions; each is turned into a message on the
// Lua stack, and the Lua error is raised only after every C++ object of the
// call has been destroyed.
//
// What a loaded file holds besides its pixels (ImageInfo) lives in a box
// userdata whose finaliser deletes it, kept in a weak-keyed registry table
// under the bitmap's userdata, so it goes when the bitmap goes.
#include "ImageScript.h"

#include "BitmapScript.h"
#include "ImageFiles.h"
#include "LBitmap.h"
#include "OutputStuff.h"
#include "ReportRecorder.h"
#include "ScriptOptions.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace
{
constexpr const char* kInfoMetatable = "vudav.ImageInfo";
constexpr const char* kInfoTable = "vudav.ImageInfoOf";
// Registry field counting the files SaveBitmap wrote.
constexpr const char* kSaveCount = "vudav.SaveCount";

// The host's cancel event as a save sees it: Ctrl-C or RequestCancel during
// a long encode ends the save, and the signal is consumed, as a plug-in
// call consumes it. A process without the event is never canceled.
class SaveCancel
{
public:
    SaveCancel() : m_event(OpenEventA(0x1F0003, FALSE, CancelEventName().c_str())) {}
    ~SaveCancel()
    {
        if (m_event != nullptr)
        {
            CloseHandle(m_event);
        }
    }
    SaveCancel(const SaveCancel&) = delete;
    SaveCancel& operator=(const SaveCancel&) = delete;

    // Safe from any thread while the object lives.
    bool Requested() const
    {
        return m_event != nullptr && WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0;
    }
    void Consume() const
    {
        if (Requested())
        {
            ResetEvent(m_event);
        }
    }

private:
    HANDLE m_event;
};

double SaveCount(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kSaveCount);
    const double count = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return count;
}

struct InfoBox
{
    ImageInfo* info;
};

// The finaliser. An alpha plane that no file took, while the script wrote
// files after loading it, is reported here.
int CollectInfo(lua_State* L)
{
    auto* box = static_cast<InfoBox*>(luaL_checkudata(L, 1, kInfoMetatable));
    const ImageInfo* info = box->info;
    if (info != nullptr && !info->alpha.empty() && !info->alphaHandled &&
        SaveCount(L) > info->savesBefore)
    {
        try
        {
            ImageNotices notices;
            notices.Add("alpha not written to any file (save the bitmap, or one like it, "
                        "with SaveBitmap's like option)");
            ReportNotices(info->path, notices, info->quiet);
            RecordNotices(notices.Texts());
        }
        catch (...)
        {
            // A failing stream or logger changes nothing here.
        }
    }
    delete box->info;
    box->info = nullptr;
    return 0;
}

// The info kept beside the LBitmap at index, or null.
ImageInfo* InfoOf(lua_State* L, int index)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kInfoTable);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    const auto* box = static_cast<InfoBox*>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return box != nullptr ? box->info : nullptr;
}

// The path at index; a NUL inside it, which would cut the name the file
// functions see, is an argument error.
const char* CheckPath(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* path = luaL_checklstring(L, index, &length);
    if (std::strlen(path) != length)
    {
        luaL_argerror(L, index, "the path holds a NUL byte");
    }
    return path;
}

int LoadBitmap(lua_State* L)
{
    const char* path = CheckPath(L, 1);
    bool orient = false;
    if (!lua_isnoneornil(L, 2))
    {
        luaL_checktype(L, 2, LUA_TTABLE);
        CheckOptionNames(L, 2, "LoadBitmap", {"orient"});
        orient = OptionalBoolean(L, 2, "orient");
    }
    const bool quiet = lua_toboolean(L, lua_upvalueindex(2)) != 0;
    const double saves = SaveCount(L);
    // The box exists before the info it will own, so that no Lua error can
    // leave the info behind: its finaliser deletes what it holds.
    auto* box = static_cast<InfoBox*>(lua_newuserdata(L, sizeof(InfoBox)));
    box->info = nullptr;
    luaL_getmetatable(L, kInfoMetatable);
    lua_setmetatable(L, -2);
    const int boxIndex = lua_gettop(L);
    ImageLimits limits;
    limits.maxPixels = static_cast<std::uint64_t>(lua_tonumber(L, lua_upvalueindex(1)));
    BitmapBuffer* bitmap = nullptr;
    ErrorText reason;
    try
    {
        ImageNotices notices;
        DecodedImage image = ReadImageFile(path, limits, notices);
        if (orient)
        {
            ApplyOrientation(image, limits);
        }
        ReportNotices(path, notices, quiet);
        RecordNotices(notices.Texts());
        auto info = std::make_unique<ImageInfo>(std::move(image.info));
        info->path = path;
        info->quiet = quiet;
        info->savesBefore = saves;
        box->info = info.release();
        bitmap = image.bitmap.release();
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
    }
    if (bitmap == nullptr)
    {
        lua_pushfstring(L, "LoadBitmap: %s", reason.text);
        return RaiseWithPosition(L);
    }
    RecordLoadedBitmap(path, *bitmap, *box->info);
    if (pushBitmapProtected(L, bitmap) == nullptr)
    {
        box->info->alphaHandled = true; // nothing was loaded
        lua_pushliteral(L, "LoadBitmap: not enough memory");
        return RaiseWithPosition(L);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kInfoTable);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, boxIndex);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}

int ChromaOption(lua_State* L, int index)
{
    lua_getfield(L, index, "subsampling");
    int value = 0;
    if (!lua_isnil(L, -1))
    {
        const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        value = std::strcmp(text, "4:4:4") == 0   ? 444
                : std::strcmp(text, "4:2:2") == 0 ? 422
                : std::strcmp(text, "4:2:0") == 0 ? 420
                                                  : -1;
        if (value < 0)
        {
            luaL_error(L, "option subsampling must be \"4:4:4\", \"4:2:2\" or \"4:2:0\"");
        }
    }
    lua_pop(L, 1);
    return value;
}

int SaveBitmap(lua_State* L)
{
    const BitmapBuffer& bitmap = CheckBitmapArgument(L, 1);
    const char* path = CheckPath(L, 2);
    SaveOptions options;
    ImageInfo* like = InfoOf(L, 1);
    if (lua_type(L, 3) == LUA_TTABLE)
    {
        CheckOptionNames(
            L, 3, "SaveBitmap",
            {"like", "strip", "quality", "subsampling", "compression", "effort", "lossless"});
        // The like bitmap stays at 4 while its info is in use.
        lua_settop(L, 3);
        lua_getfield(L, 3, "like");
        if (!lua_isnil(L, 4))
        {
            if (!IsBitmap(L, 4))
            {
                return luaL_error(L, "SaveBitmap: option like must be a bitmap");
            }
            like = InfoOf(L, 4);
        }
        options.strip = OptionalBoolean(L, 3, "strip");
        options.quality = OptionalInteger(L, 3, "quality", 1, 100, 0);
        options.subsampling = ChromaOption(L, 3);
        options.compression = OptionalInteger(L, 3, "compression", 0, 9, -1);
        // Each photo format's own range is checked with the file's type.
        options.effort = OptionalInteger(L, 3, "effort", 0, 9, -1);
        options.lossless = OptionalBoolean(L, 3, "lossless");
    }
    else if (!lua_isnoneornil(L, 3))
    {
        const lua_Integer quality = luaL_checkinteger(L, 3);
        luaL_argcheck(L, quality >= 1 && quality <= 100, 3, "quality must be from 1 to 100");
        options.quality = static_cast<int>(quality);
    }
    options.like = like;
    if (like != nullptr)
    {
        like->alphaHandled = true;
    }
    const bool quiet = lua_toboolean(L, lua_upvalueindex(1)) != 0;
    bool failed = false;
    ErrorText reason;
    try
    {
        const SaveCancel cancel;
        options.canceled = [&cancel] { return cancel.Requested(); };
        ImageNotices notices;
        try
        {
            WriteImageFile(bitmap, path, options, notices);
        }
        catch (...)
        {
            cancel.Consume();
            throw;
        }
        ReportNotices(path, notices, quiet);
        RecordNotices(notices.Texts());
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
        failed = true;
    }
    if (failed)
    {
        lua_pushfstring(L, "SaveBitmap: %s", reason.text);
        return RaiseWithPosition(L);
    }
    lua_pushnumber(L, SaveCount(L) + 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kSaveCount);
    RecordSavedBitmap(path, bitmap, like, options.strip);
    return 0;
}
// GetAlpha(bmp): the alpha plane kept beside a loaded bitmap as a new gray
// (format 5) bitmap, or nil when its file had none.
int GetAlpha(lua_State* L)
{
    CheckBitmapArgument(L, 1);
    const ImageInfo* info = InfoOf(L, 1);
    if (info == nullptr || info->alpha.empty())
    {
        lua_pushnil(L);
        return 1;
    }
    BitmapBuffer* alpha = nullptr;
    ErrorText reason;
    try
    {
        const std::uint32_t bytesPerRow = (info->width + 3) & ~std::uint32_t{3};
        alpha = new BitmapBuffer(info->width, info->height, bytesPerRow, IMAGE_FORMAT_GRAY8, 0, 0,
                                 nullptr, false);
        unsigned char* rows = alpha->Lock(0, info->height);
        for (std::uint32_t y = 0; y < info->height; ++y)
        {
            std::memcpy(rows + static_cast<std::size_t>(bytesPerRow) * y,
                        info->alpha.data() + static_cast<std::size_t>(info->width) * y,
                        info->width);
        }
        alpha->Unlock(rows);
    }
    catch (const std::exception& e)
    {
        reason.Take(e);
    }
    if (alpha == nullptr)
    {
        lua_pushfstring(L, "GetAlpha: %s", reason.text);
        return RaiseWithPosition(L);
    }
    if (pushBitmapProtected(L, alpha) == nullptr)
    {
        lua_pushliteral(L, "GetAlpha: not enough memory");
        return RaiseWithPosition(L);
    }
    return 1;
}
} // namespace

void RegisterImageFunctions(lua_State* L, std::uint64_t maxPixels, bool quiet)
{
    luaL_newmetatable(L, kInfoMetatable);
    lua_pushcfunction(L, &CollectInfo);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kInfoTable);

    lua_pushnumber(L, static_cast<lua_Number>(maxPixels));
    lua_pushboolean(L, quiet);
    lua_pushcclosure(L, &LoadBitmap, 2);
    lua_setfield(L, LUA_GLOBALSINDEX, "LoadBitmap");
    lua_pushboolean(L, quiet);
    lua_pushcclosure(L, &SaveBitmap, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "SaveBitmap");
    lua_pushcfunction(L, &GetAlpha);
    lua_setfield(L, LUA_GLOBALSINDEX, "GetAlpha");
}
