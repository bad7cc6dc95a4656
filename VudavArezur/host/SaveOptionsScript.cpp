/*
 * Checks a Lua options table against the options that the file format takes and copies the values
 * into a PhotoSaveOptions. The path's extension picks a table of specs, and each key of the Lua
 * table is looked up there, its value checked for type and range, then stored. The first bad entry
 * ends the walk with a message in the caller's buffer. No Lua error is raised for it, so the
 * caller decides when to raise.
 */
#include "SaveOptionsScript.h"

#include "ImageFiles.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// A spec table ends at a null name; the loops below rely on that and have no other bound.
constexpr PhotoOptionSpec kJpegOptions[] = {{"quality", false, 1, 100, 90},
                                            {nullptr, false, 0, 0, 0}};
constexpr PhotoOptionSpec kNoOptions[] = {{nullptr, false, 0, 0, 0}};

struct FormatOptions
{
    const char* name;
    const PhotoOptionSpec* specs;
};

// The photo formats are asked first, then JPEG. PNG and unknown extensions take no options, so any
// key is refused for them; "these" makes the message read "for these files".
FormatOptions OptionsOfPath(const char* path)
{
    const std::string extension = LowerCaseExtension(path);
    PhotoFormat format;
    if (PhotoFormatOfExtension(extension, &format))
    {
        return {PhotoFormatName(format), PhotoOptionSpecs(format)};
    }
    if (extension == ".jpg" || extension == ".jpeg")
    {
        return {"JPEG", kJpegOptions};
    }
    return {extension == ".png" ? "PNG" : "these", kNoOptions};
}

void ListNames(const PhotoOptionSpec* specs, char* out, std::size_t size)
{
    std::snprintf(out, size, "%s", specs->name == nullptr ? "none" : "");
    for (const PhotoOptionSpec* spec = specs; spec->name != nullptr; ++spec)
    {
        // snprintf cuts a long list short but ends it with a zero, so used stays below size and
        // size - used is at least 1.
        const std::size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, "%s%s", spec == specs ? "" : ", ", spec->name);
    }
}

// The value at the top of the stack for spec, or false with the reason.
bool ReadValue(lua_State* L, const PhotoOptionSpec& spec, int* value, char* error, std::size_t size)
{
    if (spec.isSwitch)
    {
        // Lua's own truth rule would take 0 or "false" as true, so only real booleans pass.
        if (lua_type(L, -1) != LUA_TBOOLEAN)
        {
            std::snprintf(error, size, "option '%s' must be true or false", spec.name);
            return false;
        }
        *value = lua_toboolean(L, -1);
        return true;
    }
    // A value of another type, a numeric string included, becomes NAN. NAN fails both comparisons,
    // so it gets the same message as 0, 101 or 90.5 for quality.
    const lua_Number number = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : NAN;
    if (!(number >= spec.min && number <= spec.max) || number != std::floor(number))
    {
        std::snprintf(error, size, "option '%s' must be a whole number from %d to %d", spec.name,
                      spec.min, spec.max);
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

// Every name other than quality and effort lands in lossless, so a new spec needs a branch of its
// own here.
void Store(const PhotoOptionSpec& spec, int value, PhotoSaveOptions* options)
{
    if (std::strcmp(spec.name, "quality") == 0)
    {
        options->quality = value;
    }
    else if (std::strcmp(spec.name, "effort") == 0)
    {
        options->effort = value;
    }
    else
    {
        options->lossless = value != 0;
    }
}
} // namespace

// Options not named in the table keep their values. On failure, entries read earlier may already
// be stored. index must be positive, because the key pushed for lua_next would shift a negative
// one.
bool ReadSaveOptions(lua_State* L, int index, const char* path, PhotoSaveOptions* options,
                     char* error, std::size_t size)
{
    const FormatOptions format = OptionsOfPath(path);
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        // The type is tested first because lua_tostring would turn a number key into a string in
        // place and confuse lua_next.
        const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : nullptr;
        const PhotoOptionSpec* spec = format.specs;
        while (name != nullptr && spec->name != nullptr && std::strcmp(spec->name, name) != 0)
        {
            ++spec;
        }
        if (name == nullptr || spec->name == nullptr)
        {
            char known[256];
            ListNames(format.specs, known, sizeof known);
            std::snprintf(error, size, "unknown option '%s' for %s files (known: %s)",
                          name != nullptr ? name : "?", format.name, known);
            // Removes key and value, leaving the stack as it was on entry.
            lua_pop(L, 2);
            return false;
        }
        int value = 0;
        if (!ReadValue(L, *spec, &value, error, size))
        {
            lua_pop(L, 2);
            return false;
        }
        Store(*spec, value, options);
        // Only the value goes; lua_next needs the key to find the next entry.
        lua_pop(L, 1);
    }
    return true;
}
