#include "ReportRecorder.h"

#include "FileFormats.h"
#include "LBitmap.h"
#include "ReportFiles.h"
#include "ReportRecord.h"
#include "Thumbnail.h"
#include "ThumbnailView.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace
{
constexpr int kThumbnailQuality = 85;
constexpr unsigned kPreviewSide = 1280;
// Registry slot that keeps the source of the running ColorCorrection call.
constexpr const char* kSourceSlot = "vudavarezur.report.source";

struct Recording
{
    bool started = false;
    bool unwritten = false; // the record holds more than its file
    std::string prefix;
    PhotoRecord record;
};

Recording& State()
{
    static Recording recording;
    return recording;
}

void WriteRecord(const Recording& state) noexcept
{
    try
    {
        std::string error;
        WriteWholeFile(RecordFile(state.prefix), FormatPhotoRecord(state.record), error);
    }
    catch (const std::exception&)
    {
        // The report lacks this record; the photo is unharmed.
    }
}

// How a file shows its pixels: upright by its orientation, in the
// colours of its ICC profile, over its alpha.
struct FileLook
{
    int orientation = 1;
    const std::string* icc = nullptr;
    const unsigned char* alpha = nullptr; // the bitmap's size
};

bool WriteThumbnail(const BitmapSummary& summary, const std::string& file, std::string& error)
{
    ReportFile thumbnail(file);
    if (thumbnail.File() == nullptr)
    {
        return false;
    }
    EncodeSettings settings;
    ImageNotices notices;
    if (summary.alpha.empty())
    {
        settings.quality = kThumbnailQuality;
        settings.samplingH[0] = 2; // 4:2:0, as cameras write
        settings.samplingV[0] = 2;
        EncodeJpeg(*summary.thumbnail, settings, thumbnail.File(), notices);
    }
    else
    {
        settings.alpha = summary.alpha.data();
        EncodePng(*summary.thumbnail, settings, thumbnail.File(), notices);
    }
    return thumbnail.Commit(error);
}

void RecordSide(const char* path, const BitmapBuffer& bitmap, const FileLook& look, bool after)
{
    Recording& state = State();
    BitmapSummary summary;
    if (!SummarizeBitmap(bitmap, kThumbnailSide, summary, look.alpha))
    {
        return;
    }
    ShowAsDisplayed(summary, look.orientation, look.icc != nullptr ? *look.icc : std::string());
    PhotoSide side;
    side.present = true;
    side.path = path;
    side.width = summary.width;
    side.height = summary.height;
    std::memcpy(side.means, summary.means, sizeof side.means);
    std::memcpy(side.histogram, summary.histogram, sizeof side.histogram);
    side.thumbAlpha = !summary.alpha.empty();
    std::string error;
    if (WriteThumbnail(summary, ThumbnailFile(state.prefix, after, side.thumbAlpha), error))
    {
        side.thumbWidth = summary.thumbnail->width;
        side.thumbHeight = summary.thumbnail->height;
    }
    // Files browsers do not show (TIFF, HEIC, JPEG XL, camera RAW) get a
    // larger preview for the page's large view.
    BitmapSummary preview;
    if (!BrowsersShow(path) && std::max(bitmap.width, bitmap.height) > kThumbnailSide &&
        PreviewBitmap(bitmap, kPreviewSide, preview, look.alpha))
    {
        ShowAsDisplayed(preview, look.orientation, look.icc != nullptr ? *look.icc : std::string());
        if (WriteThumbnail(preview, ViewFile(state.prefix, after, side.thumbAlpha), error))
        {
            side.viewWidth = preview.thumbnail->width;
            side.viewHeight = preview.thumbnail->height;
        }
    }
    (after ? state.record.after : state.record.before) = side;
    state.unwritten = true;
}

void RecordSideSafely(const char* path, const BitmapBuffer& bitmap, const FileLook& look,
                      bool after) noexcept
{
    if (!State().started)
    {
        return;
    }
    try
    {
        RecordSide(path, bitmap, look, after);
    }
    catch (const std::exception&)
    {
        // A report without this photo's images; the photo is unharmed.
    }
}

bool HasAlphaOf(const ImageInfo& info, const BitmapBuffer& bitmap)
{
    return !info.alpha.empty() && info.width == bitmap.width && info.height == bitmap.height &&
           info.alpha.size() == std::size_t{bitmap.width} * bitmap.height;
}

// Whether a file of path's type keeps alpha: all written types but JPEG.
bool HoldsAlpha(const char* path)
{
    const FileFormat* format = FormatOfExtension(Extension(path), true);
    return format != nullptr && std::strcmp(format->name, "JPEG") != 0;
}

// The bitmap of an LBitmap value, without raising errors; null for others.
const BitmapBuffer* ToBitmap(lua_State* L, int index)
{
    auto* record = static_cast<const LBitmap*>(lua_touserdata(L, index));
    if (record == nullptr || !lua_getmetatable(L, index))
    {
        return nullptr;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
    const bool isBitmap = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return isBitmap && record->self == record ? record->bitmap : nullptr;
}

// The offset of each channel (red, green, blue) that turned source into
// corrected, read from the first pixel where the channel is not saturated.
bool AppliedOffsets(const BitmapBuffer& source, const BitmapBuffer& corrected, int offsets[3])
{
    if (source.format != IMAGE_FORMAT_RGB24 || corrected.format != IMAGE_FORMAT_RGB24 ||
        source.width != corrected.width || source.height != corrected.height)
    {
        return false;
    }
    bool found[3] = {};
    int left = 3;
    const unsigned char* in = source.Lock(0, source.height);
    const unsigned char* out = corrected.Lock(0, corrected.height);
    for (std::uint32_t y = 0; left > 0 && in != nullptr && out != nullptr && y < source.height; ++y)
    {
        const unsigned char* a = in + std::size_t{source.bytesPerRow} * y;
        const unsigned char* b = out + std::size_t{corrected.bytesPerRow} * y;
        for (std::uint32_t i = 0; left > 0 && i < 3 * source.width; ++i)
        {
            const int channel = 2 - static_cast<int>(i % 3); // bytes B, G, R
            if (!found[channel] && b[i] > 0 && b[i] < 255)
            {
                offsets[channel] = b[i] - a[i];
                found[channel] = true;
                --left;
            }
        }
    }
    corrected.Unlock(out);
    source.Unlock(in);
    return left == 0;
}

// Runs the plug-in's function in this frame, so that its argument checks
// and messages see the script's call as their own.
int RecordingColorCorrection(lua_State* L)
{
    const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kSourceSlot);
    const int results = original(L);
    if (results > 0)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, kSourceSlot);
        const BitmapBuffer* source = ToBitmap(L, -1);
        const BitmapBuffer* corrected = ToBitmap(L, -1 - results);
        int offsets[3] = {};
        if (source != nullptr && corrected != nullptr &&
            AppliedOffsets(*source, *corrected, offsets))
        {
            RecordAppliedOffsets(offsets);
        }
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kSourceSlot);
    return results;
}
} // namespace

void StartReportRecording(const std::string& prefix)
{
    // A fresh record: a batch worker records photo after photo.
    Recording& state = State();
    state = Recording();
    state.started = true;
    state.prefix = prefix;
}

bool ReportRecordingStarted()
{
    return State().started;
}

void FinishReportRecording() noexcept
{
    Recording& state = State();
    if (state.started && state.unwritten)
    {
        WriteRecord(state);
        state.unwritten = false;
    }
}

void RecordLoadedBitmap(const char* path, const BitmapBuffer& bitmap,
                        const ImageInfo& info) noexcept
{
    if (State().record.before.present)
    {
        return;
    }
    FileLook look;
    look.orientation = info.metadata.orientation;
    look.icc = &info.metadata.icc;
    if (HasAlphaOf(info, bitmap))
    {
        look.alpha = info.alpha.data();
    }
    RecordSideSafely(path, bitmap, look, false);
}

void RecordSavedBitmap(const char* path, const BitmapBuffer& bitmap, const ImageInfo* like,
                       bool stripped) noexcept
{
    FileLook look;
    if (like != nullptr && !stripped)
    {
        look.orientation = like->metadata.orientation;
        look.icc = &like->metadata.icc;
    }
    if (like != nullptr && HasAlphaOf(*like, bitmap) && HoldsAlpha(path))
    {
        look.alpha = like->alpha.data();
    }
    RecordSideSafely(path, bitmap, look, true);
}

void RecordNotices(const std::vector<std::string>& notices) noexcept
{
    Recording& state = State();
    if (!state.started || notices.empty())
    {
        return;
    }
    try
    {
        for (std::string notice : notices)
        {
            for (char& c : notice)
            {
                c = c == '\n' || c == '\r' ? ' ' : c;
            }
            state.record.notices.push_back(std::move(notice));
        }
        state.unwritten = true;
    }
    catch (const std::exception&)
    {
        // The record goes without these notices; standard error has them.
    }
}

void RecordAppliedOffsets(const int offsets[3]) noexcept
{
    Recording& state = State();
    std::memcpy(state.record.offsets, offsets, sizeof state.record.offsets);
    state.record.hasOffsets = true;
    state.unwritten = true;
}

void RecordNote(const std::string& note) noexcept
{
    try
    {
        Recording& state = State();
        state.record.note = note;
        for (char& c : state.record.note)
        {
            c = c == '\n' || c == '\r' ? ' ' : c;
        }
        state.unwritten = true;
    }
    catch (const std::exception&)
    {
        // Recording never fails a call: the record goes without the note.
    }
}

void RecordColorCorrectionOffsets(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "ColorCorrection");
    if (lua_tocfunction(L, -1) == nullptr || lua_getupvalue(L, -1, 1) != nullptr)
    {
        lua_settop(L, top);
        return;
    }
    lua_pushcclosure(L, &RecordingColorCorrection, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "ColorCorrection");
    lua_getfenv(L, -1);
    lua_setfenv(L, -3);
    lua_pop(L, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "ColorCorrection");
}
