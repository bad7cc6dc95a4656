// Fuzz target: ColorCorrection and GetAutoColor called from Lua with
// arbitrary arguments, in a fresh script host per input.
//
// An input is up to four calls. Each call: a function byte, an options
// byte, the message index at which CallBack signals the cancel event, and
// the arguments (a count, then one value each: nil, booleans, numbers,
// strings, tables of any length and content, LBitmaps of any format,
// geometry and pitch, userdata of other types, earlier results). Every
// outcome is checked against what the arguments call for: the status text,
// the Lua error, the result and its pixels or proposals; sources stay
// unchanged and unlocked, and nothing is left once the state is closed.
#include "BitmapScript.h"
#include "FuzzInput.h"
#include "ScriptHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

// ReportError's half-second pause is wall time only; the target skips it so
// that the refusal paths stay cheap to explore.
extern "C" __attribute__((visibility("default"))) void Sleep(DWORD) {}

namespace
{
using test_support::HostCancel;
using test_support::HostLibraries;
using test_support::PluginHost;
using test_support::ScriptHost;

// Largest block of rows the target lets a bitmap argument have.
constexpr std::uint64_t kMaxBitmapBytes = 1u << 17;
constexpr int kMaxCalls = 4;
constexpr int kMaxDepth = 3;
// Stack slot of the table that keeps every source bitmap alive.
constexpr int kAnchors = 1;

enum Options : std::uint8_t
{
    kGetAutoColor = 1,
    kCanceled = 2,         // the host has canceled before the call
    kCallBackRaises = 4,   // CallBack raises an error after recording
    kCallBackCollects = 8, // CallBack runs a full garbage collection
    kNoCallBack = 16,      // the global CallBack is a number
    kRowLimit = 32,        // the bitmap library refuses large row blocks
    kRefuseHeap = 64,      // the host's heap runs out after some Lock
};

struct Source
{
    BitmapBuffer* bitmap;
    std::vector<std::uint8_t> rows; // the content it was given
};

struct Context
{
    ScriptHost* host;
    fuzz::Input* in;
    std::vector<Source> sources;
    std::vector<int> bitmapSlots; // stack slots holding LBitmap arguments
};

ScriptHost* g_host = nullptr;
unsigned g_locks = 0;
unsigned g_armAtLock = 0;
long g_refusals = 0;

void ArmOnLock(const BitmapBuffer*, unsigned, unsigned)
{
    if (++g_locks == g_armAtLock && g_host != nullptr)
    {
        g_host->refuseAllocations = g_refusals;
    }
}

int Dummy(lua_State*)
{
    return 0;
}

void PushBitmapArgument(Context& c)
{
    fuzz::Input& in = *c.in;
    const std::uint32_t width = in.Sized();
    std::uint32_t height = in.Sized();
    std::uint32_t bytesPerRow = in.Sized();
    switch (in.Byte() % 4)
    {
    case 0:
        break; // as read
    case 1:
        bytesPerRow = (3u * width + 3u) & ~3u;
        break;
    case 2:
        bytesPerRow = 3u * width;
        break;
    default:
        bytesPerRow = 3u * width + in.Byte() % 8;
        break;
    }
    const std::uint8_t formatTag = in.Byte();
    const std::int32_t format =
        formatTag < 240 ? (formatTag % 16 < 12 ? formatTag % 16 - 1 : 3) : in.I32();
    const std::int32_t aux = in.SignedSized();
    const std::uint32_t seed = in.Byte();
    if (std::uint64_t(height) * bytesPerRow > kMaxBitmapBytes)
    {
        height = static_cast<std::uint32_t>(kMaxBitmapBytes / bytesPerRow);
    }
    BitmapBuffer* bitmap =
        c.host->PushBitmapWithMembers(width, height, bytesPerRow, static_cast<ImageFormat>(format));
    bitmap->aux = aux;
    const std::size_t size = std::size_t(height) * bytesPerRow;
    unsigned char* rows = bitmap->Lock(0, height);
    fuzz::FillPattern(rows, size, seed);
    bitmap->Unlock(rows);
    c.sources.push_back({bitmap, std::vector<std::uint8_t>(rows, rows + size)});
    c.bitmapSlots.push_back(lua_gettop(c.host->L()));
    // Held in the anchor table, as a table entry may be overwritten.
    lua_pushvalue(c.host->L(), -1);
    lua_rawseti(c.host->L(), kAnchors, static_cast<int>(c.sources.size()));
}

void PushNumber(fuzz::Input& in, lua_State* L)
{
    static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      2147483648.0,
                                      -2147483649.0,
                                      9007199254740993.0,
                                      1e300,
                                      -0.0,
                                      0.5,
                                      -100.5};
    const std::uint8_t tag = in.Byte();
    if (tag < 160)
    {
        lua_pushinteger(L, in.SignedSized());
    }
    else if (tag < 224)
    {
        lua_pushnumber(L, kSpecial[tag % 10]);
    }
    else
    {
        lua_pushnumber(L, in.F64());
    }
}

void PushString(fuzz::Input& in, lua_State* L)
{
    static const char* const kStrings[] = {"10",    "-5",  "0x1F", "  7  ", "1e3",
                                           "1e999", "nan", "inf",  "",      "abc",
                                           "1.5",   "'",   "\\",   "\n",    "150"};
    const std::uint8_t tag = in.Byte();
    if (tag < 200)
    {
        lua_pushstring(L, kStrings[tag % 15]);
        return;
    }
    char bytes[32];
    const std::size_t length = in.Byte() % sizeof bytes;
    for (std::size_t i = 0; i < length; ++i)
    {
        bytes[i] = static_cast<char>(in.Byte());
    }
    lua_pushlstring(L, bytes, length);
}

void PushValue(Context& c, int depth);

void PushTable(Context& c, int depth)
{
    lua_State* L = c.host->L();
    fuzz::Input& in = *c.in;
    const int entries = in.Byte() % 7;
    lua_createtable(L, 0, 0);
    for (int i = 0; i < entries; ++i)
    {
        switch (in.Byte() % 5)
        {
        case 0:
            lua_pushinteger(L, i + 1);
            break;
        case 1:
            lua_pushfstring(L, "k%d", i);
            break;
        case 2:
            // Keys 0 to 4 in any order, so entries 1 to 3 come in any order.
            lua_pushinteger(L, in.Byte() % 5);
            break;
        case 3:
            lua_pushnumber(L, 0.5 * (in.Byte() % 8));
            break;
        default:
            lua_pushinteger(L, in.SignedSized());
            break;
        }
        PushValue(c, depth + 1);
        lua_rawset(L, -3);
    }
}

void PushValue(Context& c, int depth)
{
    lua_State* L = c.host->L();
    fuzz::Input& in = *c.in;
    static const char* const kOtherTypes[] = {"Other", "LBitmap2", "lbitmap", "FILE*"};
    switch (in.Byte() % 14)
    {
    case 0:
        lua_pushnil(L);
        break;
    case 1:
        lua_pushboolean(L, in.Byte() & 1);
        break;
    case 2:
        PushNumber(in, L);
        break;
    case 3:
        PushString(in, L);
        break;
    case 4:
        if (depth < kMaxDepth)
        {
            PushTable(c, depth);
        }
        else
        {
            lua_pushinteger(L, depth);
        }
        break;
    case 5:
        PushBitmapArgument(c);
        break;
    case 6:
        c.host->PushBitmap(nullptr);
        break;
    case 7:
        c.host->PushUserdata(in.Byte() % 40, kOtherTypes[in.Byte() % 4]);
        break;
    case 8:
        c.host->PushUserdata(in.Byte() % 40, nullptr);
        break;
    case 9:
        c.host->PushUserdata(in.Byte() % sizeof(LBitmap), kLBitmapMetatable);
        break;
    case 10:
        lua_pushlightuserdata(L, &c);
        break;
    case 11:
        lua_pushcfunction(L, &Dummy);
        break;
    case 12:
    {
        // A value already on the stack: an earlier argument or result.
        const int top = lua_gettop(L);
        if (top > 0)
        {
            lua_pushvalue(L, 1 + in.Byte() % top);
        }
        else
        {
            lua_pushnil(L);
        }
        break;
    }
    default:
        if (!c.bitmapSlots.empty())
        {
            lua_pushvalue(L, c.bitmapSlots[in.Byte() % c.bitmapSlots.size()]);
        }
        else
        {
            PushBitmapArgument(c);
        }
        break;
    }
}

enum class Outcome
{
    ArgumentError,
    Fail,
    NotRgb,
    False,
    Ok,
};

const char* FinalText(Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::Fail:
        return ":FAIL";
    case Outcome::NotRgb:
        return ":FAIL - Only RGB images supported.";
    case Outcome::False:
        return ":FALSE";
    case Outcome::Ok:
        return ":OK";
    default:
        return "";
    }
}

// The pitch the engine derives from the bitmap's row padding.
bool PitchReproducible(const BitmapBuffer& b)
{
    if (std::uint64_t(b.width) * 3u > b.bytesPerRow)
    {
        return false;
    }
    const std::uint32_t alignment = b.bytesPerRow - ((b.width * 24u) >> 3) + 1u;
    const std::uint32_t stride = (3u * b.width + alignment - 1u) & (0u - alignment) & 0x1FFFFFFFu;
    return stride == b.bytesPerRow;
}

// What the checks of a call lead to, from its bitmap argument on.
Outcome ExpectForBitmap(lua_State* L, int index, std::uint64_t rowLimit, bool canceled)
{
    if (index < 1 || lua_type(L, index) != LUA_TUSERDATA || !IsBitmap(L, index))
    {
        return Outcome::ArgumentError;
    }
    if (lua_objlen(L, index) < sizeof(LBitmap))
    {
        return Outcome::Fail;
    }
    const BitmapBuffer* b = static_cast<LBitmap*>(lua_touserdata(L, index))->bitmap;
    if (b == nullptr || b->format != IMAGE_FORMAT_RGB24)
    {
        return Outcome::NotRgb;
    }
    if (b->height == 0 || !PitchReproducible(*b))
    {
        return Outcome::Fail;
    }
    if (std::uint64_t(b->height) * b->bytesPerRow > rowLimit)
    {
        return Outcome::Fail;
    }
    return canceled ? Outcome::False : Outcome::Ok;
}

// Entries 1, 2 and 3 of the table at index, truncated and kept within
// +-2^40 (the clamp to -100..100 follows); false when one is missing, not a
// number or NaN.
bool ReadOffsets(lua_State* L, int index, lua_Integer offsets[3])
{
    for (int k = 0; k < 3; ++k)
    {
        lua_rawgeti(L, index, k + 1);
        const bool number = lua_isnumber(L, -1) != 0;
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (!number || std::isnan(value))
        {
            return false;
        }
        offsets[k] = static_cast<lua_Integer>(std::clamp(value, -1099511627776.0, 1099511627776.0));
    }
    return true;
}

std::uint8_t Saturate(int v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void CheckCorrected(const BitmapBuffer& source, const std::vector<std::uint8_t>& in,
                    const BitmapBuffer& result, const lua_Integer raw[3])
{
    FUZZ_CHECK(result.width == source.width && result.height == source.height &&
               result.bytesPerRow == source.bytesPerRow && result.format == source.format &&
               result.aux == source.aux);
    FUZZ_CHECK(result.LockedBlocks() == 0);
    int offsets[3];
    for (int k = 0; k < 3; ++k)
    {
        offsets[k] = static_cast<int>(std::clamp<lua_Integer>(raw[k], -100, 100));
    }
    const unsigned char* out = result.Lock(0, result.height);
    const std::uint32_t pitch = source.bytesPerRow;
    const std::uint32_t pixelBytes = pitch / 3 * 3;
    for (std::uint32_t r = 0; pitch > 0 && r < source.height; ++r)
    {
        const std::size_t row = std::size_t(r) * pitch;
        for (std::uint32_t p = 0; p < pixelBytes; p += 3)
        {
            FUZZ_CHECK(out[row + p + 2] == Saturate(in[row + p + 2] + offsets[0]));
            FUZZ_CHECK(out[row + p + 1] == Saturate(in[row + p + 1] + offsets[1]));
            FUZZ_CHECK(out[row + p + 0] == Saturate(in[row + p + 0] + offsets[2]));
        }
        for (std::uint32_t p = pixelBytes; p < pitch; ++p)
        {
            FUZZ_CHECK(out[row + p] == in[row + p] || out[row + p] == 0);
        }
    }
    result.Unlock(out);
}

void CheckEstimate(lua_State* L, int index, const BitmapBuffer& source,
                   const std::vector<std::uint8_t>& in)
{
    index = index < 0 ? lua_gettop(L) + 1 + index : index;
    FUZZ_CHECK(lua_type(L, index) == LUA_TTABLE);
    std::uint64_t sums[3] = {0, 0, 0};
    // Rows of no pixel (width 0) add nothing, however many there are.
    for (std::uint32_t r = 0; source.width > 0 && r < source.height; ++r)
    {
        for (std::uint32_t i = 0; i < source.width; ++i)
        {
            const std::uint8_t* pixel = &in[std::size_t(r) * source.bytesPerRow + 3u * i];
            sums[0] += pixel[2];
            sums[1] += pixel[1];
            sums[2] += pixel[0];
        }
    }
    float mean[3];
    for (int k = 0; k < 3; ++k)
    {
        mean[k] =
            float(double(sums[k]) / double(float(source.width)) / double(float(source.height)));
    }
    const float gray = float((double(mean[0]) + double(mean[1]) + double(mean[2])) / 3.0);
    for (int k = 0; k < 3; ++k)
    {
        double expected = 0.0;
        if (source.width > 0)
        {
            const double v = (double(gray) - double(mean[k])) * 0.5;
            expected = v >= 100.0 ? 100 : (v <= -100.0 ? -100 : double(std::int32_t(v)));
        }
        lua_rawgeti(L, index, k + 1);
        FUZZ_CHECK(lua_type(L, -1) == LUA_TNUMBER);
        FUZZ_CHECK(lua_tonumber(L, -1) == expected);
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    int entries = 0;
    while (lua_next(L, index) != 0)
    {
        ++entries;
        lua_pop(L, 1);
    }
    FUZZ_CHECK(entries == 3);
}

void RunCall(Context& c)
{
    ScriptHost& host = *c.host;
    lua_State* L = host.L();
    fuzz::Input& in = *c.in;
    const std::uint8_t options = in.Byte();
    const std::uint8_t cancelAt = in.Byte();
    const bool getAutoColor = (options & kGetAutoColor) != 0;
    const char* name = getAutoColor ? "GetAutoColor" : "ColorCorrection";
    std::uint64_t rowLimit = std::numeric_limits<std::uint64_t>::max();
    unsigned armAtLock = 0;
    long refusals = 0;
    if ((options & kRowLimit) != 0)
    {
        rowLimit = in.Sized();
    }
    if ((options & kRefuseHeap) != 0)
    {
        armAtLock = 1 + in.Byte() % 8;
        refusals = 1 + in.Sized();
    }

    lua_checkstack(L, 64);
    const int base = lua_gettop(L);
    const int nargs = in.Byte() % 6;
    for (int i = 0; i < nargs; ++i)
    {
        PushValue(c, 0);
    }
    const int top = base + nargs;

    // What the arguments call for.
    lua_Integer offsets[3] = {0, 0, 0};
    int bitmapIndex = top;
    Outcome expected = Outcome::Ok;
    const bool canceled = (options & kCanceled) != 0;
    if (!getAutoColor)
    {
        if (nargs == 0 || lua_type(L, top) != LUA_TTABLE)
        {
            expected = Outcome::Fail;
        }
        else if (!ReadOffsets(L, top, offsets))
        {
            expected = Outcome::ArgumentError;
        }
        bitmapIndex = top - 1;
    }
    if (expected == Outcome::Ok)
    {
        // Only ColorCorrection makes a bitmap of its own.
        expected = ExpectForBitmap(
            L, nargs >= (getAutoColor ? 1 : 2) ? bitmapIndex : 0,
            getAutoColor ? std::numeric_limits<std::uint64_t>::max() : rowLimit, canceled);
    }
    const Source* source = nullptr;
    if (expected == Outcome::Ok || expected == Outcome::False)
    {
        const BitmapBuffer* b = static_cast<LBitmap*>(lua_touserdata(L, bitmapIndex))->bitmap;
        for (const Source& s : c.sources)
        {
            source = s.bitmap == b ? &s : source;
        }
        FUZZ_CHECK(source != nullptr);
    }

    // The call.
    if (canceled)
    {
        host.SignalCancel();
    }
    host.cancelAtMessage = cancelAt < 200 ? cancelAt : -1;
    host.callBackRaises = (options & kCallBackRaises) != 0;
    host.callBackCollects = (options & kCallBackCollects) != 0;
    if ((options & kNoCallBack) != 0)
    {
        lua_getglobal(L, "CallBack");
        lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.CallBack");
        lua_pushinteger(L, 42);
        lua_setglobal(L, "CallBack");
    }
    BitmapBuffer::SetRowBytesLimit(rowLimit);
    g_host = &host;
    g_locks = 0;
    g_armAtLock = armAtLock;
    g_refusals = refusals;
    lua_gc(L, LUA_GCCOLLECT, 0);
    const unsigned long liveBefore = BitmapBuffer::LiveBuffers();

    // The call takes copies, so the arguments outlive it on the stack.
    for (int i = 1; i <= nargs; ++i)
    {
        lua_pushvalue(L, base + i);
    }
    const int status = host.Call(name, nargs);

    host.refuseAllocations = 0;
    const bool heapRefused = armAtLock != 0 && g_locks >= armAtLock;
    g_armAtLock = 0;
    BitmapBuffer::SetRowBytesLimit(std::numeric_limits<std::uint64_t>::max());
    if ((options & kNoCallBack) != 0)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.CallBack");
        lua_setglobal(L, "CallBack");
    }
    host.ClearCancel();
    FUZZ_CHECK(lua_gettop(L) == top + host.results);

    // Sources stay as they were and unlocked.
    for (const Source& s : c.sources)
    {
        FUZZ_CHECK(s.bitmap->LockedBlocks() == 0);
        const std::size_t size = std::size_t(s.bitmap->height) * s.bitmap->bytesPerRow;
        const unsigned char* rows = s.bitmap->Lock(0, s.bitmap->height);
        FUZZ_CHECK(size == 0 || std::memcmp(rows, s.rows.data(), size) == 0);
        s.bitmap->Unlock(rows);
    }

    if (std::getenv("FUZZ_VERBOSE") != nullptr)
    {
        std::fprintf(stderr, "%s, %d arguments: status %d, %d results, expected %d [%s]\n", name,
                     nargs, status, host.results, static_cast<int>(expected), host.error.c_str());
        for (const std::string& m : host.messages)
        {
            std::fprintf(stderr, "  %s\n", m.c_str());
        }
    }
    const bool signalled =
        host.canceledAtMessage >= 0 && host.canceledAtMessage + 1 < long(host.messages.size());
    if (heapRefused)
    {
        // Texts may be lost, and GetAutoColor's table may meet the memory
        // error, but a result is still a whole one.
        FUZZ_CHECK(status == 0 || (getAutoColor && status == LUA_ERRMEM));
        FUZZ_CHECK(host.results == 0 || (host.results == 1 && expected == Outcome::Ok));
    }
    else if (expected == Outcome::ArgumentError)
    {
        FUZZ_CHECK(status == LUA_ERRRUN);
        FUZZ_CHECK(host.messages.empty());
        FUZZ_CHECK(host.results == 0);
    }
    else
    {
        FUZZ_CHECK(status == 0);
        Outcome final = expected;
        if (expected == Outcome::Ok && (options & kNoCallBack) == 0 && !host.messages.empty() &&
            host.messages.back() == std::string(name) + ":FALSE")
        {
            FUZZ_CHECK(signalled); // canceled mid-run
            final = Outcome::False;
        }
        if ((options & kNoCallBack) != 0)
        {
            FUZZ_CHECK(host.messages.empty());
        }
        else
        {
            FUZZ_CHECK(!host.messages.empty());
            FUZZ_CHECK(host.messages.back() == std::string(name) + FinalText(final));
            const std::string progress = std::string(name) + ":%";
            long last = -1;
            for (std::size_t i = 0; i + 1 < host.messages.size(); ++i)
            {
                const std::string& m = host.messages[i];
                FUZZ_CHECK(m.compare(0, progress.size(), progress) == 0);
                const long value = std::stol(m.substr(progress.size()));
                FUZZ_CHECK(value > last && value < 100);
                last = value;
            }
        }
        FUZZ_CHECK(host.results == (final == Outcome::Ok ? 1 : 0));
    }

    // Nothing is left behind but a new bitmap handed to the script.
    lua_gc(L, LUA_GCCOLLECT, 0);
    const bool newBitmap = host.results == 1 && !getAutoColor;
    FUZZ_CHECK(BitmapBuffer::LiveBuffers() == liveBefore + (newBitmap ? 1 : 0));
    if (host.results == 1)
    {
        FUZZ_CHECK(source != nullptr);
        if (getAutoColor)
        {
            CheckEstimate(L, -1, *source->bitmap, source->rows);
        }
        else
        {
            FUZZ_CHECK(IsBitmap(L, -1));
            const auto* record = static_cast<LBitmap*>(lua_touserdata(L, -1));
            FUZZ_CHECK(record->self == record && record->bitmap != nullptr);
            FUZZ_CHECK(record->bitmap != source->bitmap);
            CheckCorrected(*source->bitmap, source->rows, *record->bitmap, offsets);
            // The new bitmap may be the source of a later call.
            const unsigned char* rows = record->bitmap->Lock(0, record->bitmap->height);
            c.sources.push_back(
                {record->bitmap,
                 std::vector<std::uint8_t>(rows, rows + std::size_t(record->bitmap->height) *
                                                            record->bitmap->bytesPerRow)});
            record->bitmap->Unlock(rows);
            c.bitmapSlots.push_back(lua_gettop(L));
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The registration line and "Error:" reports would flood the output.
    std::cout.setstate(std::ios::failbit);
    std::cerr.setstate(std::ios::failbit);
    BitmapBuffer::SetLockObserver(&ArmOnLock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    FUZZ_CHECK(BitmapBuffer::LiveBuffers() == 0);
    {
        PluginHost host(HostCancel::kAutoReset, HostLibraries::kBase);
        lua_settop(host.L(), 0);
        lua_newtable(host.L()); // kAnchors
        Context c{&host, &in, {}, {}};
        for (int call = 0; call < kMaxCalls && !in.AtEnd(); ++call)
        {
            RunCall(c);
        }
        g_host = nullptr;
    }
    FUZZ_CHECK(BitmapBuffer::LiveBuffers() == 0);
    return 0;
}
