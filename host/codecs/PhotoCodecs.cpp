// The photo formats' entries, what their sniffers share, and what their
// codecs share (built into the image files library and into each codec module; the
// dispatch to the codecs is CodecDispatch.cpp).
#include "PhotoCodecs.h"

#include <algorithm>
#include <cstring>
#include <string>

bool HeadStartsWith(const unsigned char* head, std::size_t length, std::size_t at, const char* text)
{
    const std::size_t n = std::strlen(text);
    // The length is tested first, so memcmp stays inside head; a head that is too short is simply
    // no match.
    return length >= at + n && std::memcmp(head + at, text, n) == 0;
}

std::uint32_t ReadHead32(const unsigned char* p, bool bigEndian)
{
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would
    // overflow an int. Bytes 0, 0, 1, 2 give 258 when big-endian. The caller must have four bytes
    // at p.
    return bigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                        std::uint32_t{p[2]} << 8 | p[3])
                     : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[1]} << 8 | p[0]);
}

unsigned ReadHead16(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? (unsigned{p[0]} << 8 | p[1]) : (unsigned{p[1]} << 8 | p[0]);
}

bool SniffFileTypeBox(const unsigned char* head, std::size_t length, PhotoFormat* format)
{
    // Twelve bytes cover the box's size, its type and the major brand, which the code below reads
    // without further tests.
    if (!HeadStartsWith(head, length, 4, "ftyp") || length < 12)
    {
        return false;
    }
    // Brands count only inside both the box and the bytes at hand: a box size of 24 leaves those
    // at 16 and 20. A size below 20 leaves just the major brand.
    const std::size_t boxEnd = std::min<std::size_t>(ReadHead32(head, true), length);
    auto hasBrand = [&](const char* brand)
    {
        if (HeadStartsWith(head, length, 8, brand))
        {
            return true;
        }
        // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand.
        for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        {
            if (std::memcmp(head + at, brand, 4) == 0)
            {
                return true;
            }
        }
        return false;
    };
    if (HeadStartsWith(head, length, 8, "crx "))
    {
        *format = PhotoFormat::Raw;
        return true;
    }
    // Must come before the HEIC brands: AVIF files commonly list "mif1" too and would be taken for
    // HEIC.
    if (hasBrand("avif") || hasBrand("avis"))
    {
        *format = PhotoFormat::Avif;
        return true;
    }
    static const char* const heic[] = {"heic", "heix", "heim", "heis",
                                       "hevc", "hevx", "mif1", "msf1"};
    for (const char* brand : heic)
    {
        if (hasBrand(brand))
        {
            *format = PhotoFormat::Heic;
            return true;
        }
    }
    return false;
}

const std::vector<const PhotoFormatEntry*>& PhotoFormatEntries()
{
    // Built from the same list as the PhotoFormat enum, so an enumerator's value is its entry's
    // index; PhotoFormatEntryOf relies on this.
    static const std::vector<const PhotoFormatEntry*> entries = {
#define VUDAV_PHOTO_FORMAT(name) &k##name##Format,
#include "PhotoFormatList.h"
    };
    return entries;
}

const PhotoFormatEntry& PhotoFormatEntryOf(PhotoFormat format)
{
    // at() throws std::out_of_range for a value outside the enum.
    return *PhotoFormatEntries().at(static_cast<std::size_t>(format));
}

const char* PhotoFormatName(PhotoFormat format)
{
    return PhotoFormatEntryOf(format).name;
}

bool PhotoFormatBuilt(PhotoFormat format)
{
    return PhotoFormatEntryOf(format).built;
}

const PhotoOptionSpec* PhotoOptionSpecs(PhotoFormat format)
{
    return PhotoFormatEntryOf(format).options;
}

int PhotoOptionValue(PhotoFormat format, const char* name, int value)
{
    for (const PhotoOptionSpec* known = PhotoOptionSpecs(format); known->name != nullptr; ++known)
    {
        if (std::strcmp(known->name, name) == 0)
        {
            // Any negative value counts as unset, not just -1. For a name the format does not
            // list, the value comes back as it is, even when negative.
            return value < 0 ? known->byDefault : value;
        }
    }
    return value;
}

bool SniffPhoto(const unsigned char* head, std::size_t length, std::FILE* file, PhotoFormat* format)
{
    // No two photo formats' sniffers take the same file (the ftyp brands
    // name one format), so their order does not matter here.
    for (const PhotoFormatEntry* entry : PhotoFormatEntries())
    {
        if (entry->sniff(head, length, file))
        {
            *format = entry->format;
            return true;
        }
    }
    return false;
}

bool SaveCanceled(const PhotoSaveOptions& options)
{
    // An empty function means the save cannot be canceled; calling it would throw
    // std::bad_function_call.
    return options.canceled && options.canceled();
}

void ThrowIfCanceled(const PhotoSaveOptions& options)
{
    if (SaveCanceled(options))
    {
        // Inside a module, GuardedCall catches this and RethrowCodecCall throws it again in the
        // host with the same message.
        throw ImageError("canceled");
    }
}

std::vector<unsigned char> ReadWholeFile(std::FILE* file, std::size_t maxBytes)
{
    std::vector<unsigned char> data;
    unsigned char block[1 << 16];
    for (;;)
    {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        // Tested before the block is added, so data never outgrows maxBytes; a file of exactly
        // maxBytes passes.
        if (data.size() + got > maxBytes)
        {
            throw ImageError("the file is larger than " + std::to_string(maxBytes >> 20) + " MiB");
        }
        data.insert(data.end(), block, block + got);
        // A short read means the end or an error, told apart after the loop. A file of exactly
        // 65536 bytes takes a second read, which gets 0.
        if (got < sizeof block)
        {
            break;
        }
    }
    if (std::ferror(file))
    {
        throw ImageError("read error");
    }
    return data;
}

void WriteAll(std::FILE* file, const void* data, std::size_t size)
{
    // fwrite may just fill the stream's buffer, so a full disk can show up later, at a flush or at
    // close.
    if (std::fwrite(data, 1, size, file) != size)
    {
        throw ImageError("write error");
    }
}

std::vector<unsigned char> PackedRgbRows(const BitmapBuffer& bitmap, const AlphaPlane* alpha)
{
    const std::size_t width = bitmap.width;
    const std::size_t channels = alpha != nullptr ? 4 : 3;
    // Allocated before Lock, so running out of memory cannot leave the bitmap locked. A non-null
    // alpha must hold width times height bytes; this is not tested here.
    std::vector<unsigned char> pixels(width * channels * bitmap.height);
    const bool rgb = bitmap.format == IMAGE_FORMAT_RGB24;
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
    {
        // Source rows are bytesPerRow apart, which may include padding, while the output rows
        // follow each other directly.
        const unsigned char* row = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y;
        const unsigned char* a = alpha != nullptr ? alpha->data() + width * y : nullptr;
        unsigned char* out = pixels.data() + width * channels * y;
        for (std::size_t x = 0; x < width; ++x, out += channels)
        {
            // RGB24 rows hold blue first, so bytes 10, 20, 30 come out as 30, 20, 10. A gray byte
            // is repeated three times.
            out[0] = rgb ? row[3 * x + 2] : row[x];
            out[1] = rgb ? row[3 * x + 1] : row[x];
            out[2] = rgb ? row[3 * x] : row[x];
            if (a != nullptr)
            {
                out[3] = a[x];
            }
        }
    }
    bitmap.Unlock(rows);
    return pixels;
}

void CheckAlphaPlane(const BitmapBuffer& bitmap, const AlphaPlane* alpha)
{
    // The width is widened first so that the product is not cut to 32 bits where std::size_t is
    // larger.
    if (alpha != nullptr && !alpha->empty() &&
        alpha->size() != std::size_t{bitmap.width} * bitmap.height)
    {
        throw ImageError("the alpha plane does not match the bitmap");
    }
}
