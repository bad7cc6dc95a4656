// The photo formats' names, options and signatures, and what their codecs
// share (built into the image files library and into each codec module; the
// dispatch to the codecs is CodecDispatch.cpp).
#include "PhotoCodecs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace
{
constexpr PhotoOptionSpec kEnd{nullptr, false, 0, 0, 0};

// WebP: quality of the lossy coder, effort is libwebp's method.
constexpr PhotoOptionSpec kWebpOptions[] = {
    {"quality", false, 1, 100, 90}, {"lossless", true, 0, 1, 0}, {"effort", false, 0, 6, 4}, kEnd};
constexpr PhotoOptionSpec kHeicOptions[] = {{"quality", false, 1, 100, 80}, kEnd};
// AVIF: effort 0 to 9 is libaom's speed 9 to 0.
constexpr PhotoOptionSpec kAvifOptions[] = {
    {"quality", false, 1, 100, 80}, {"effort", false, 0, 9, 4}, kEnd};
// JPEG XL: quality maps to the coder's distance as cjxl maps it.
constexpr PhotoOptionSpec kJxlOptions[] = {
    {"quality", false, 1, 100, 90}, {"lossless", true, 0, 1, 0}, {"effort", false, 1, 9, 7}, kEnd};
constexpr PhotoOptionSpec kNoOptions[] = {kEnd};

bool Starts(const unsigned char* head, std::size_t length, std::size_t at, const char* text)
{
    const std::size_t n = std::strlen(text);
    return length >= at + n && std::memcmp(head + at, text, n) == 0;
}

std::uint32_t Read32(const unsigned char* p, bool big)
{
    return big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                  p[3])
               : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 |
                  p[0]);
}

unsigned Read16(const unsigned char* p, bool big)
{
    return big ? (unsigned{p[0]} << 8 | p[1]) : (unsigned{p[1]} << 8 | p[0]);
}

// The brand of an ISO base media file's leading "ftyp" box that names a
// photo format: Canon's "crx " as major brand, else AVIF's, else HEIC's.
bool SniffFileTypeBox(const unsigned char* head, std::size_t length, PhotoFormat* format)
{
    if (!Starts(head, length, 4, "ftyp") || length < 12)
    {
        return false;
    }
    const std::size_t boxEnd = std::min<std::size_t>(Read32(head, true), length);
    auto hasBrand = [&](const char* brand)
    {
        if (Starts(head, length, 8, brand))
        {
            return true;
        }
        for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        {
            if (std::memcmp(head + at, brand, 4) == 0)
            {
                return true;
            }
        }
        return false;
    };
    if (Starts(head, length, 8, "crx "))
    {
        *format = PhotoFormat::Raw;
        return true;
    }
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

bool IsFileTypeBoxOf(PhotoFormat wanted, const unsigned char* head, std::size_t length)
{
    PhotoFormat format;
    return SniffFileTypeBox(head, length, &format) && format == wanted;
}

// A TIFF file whose first directory holds a DNG version, or a camera's make
// with sub-images (the layout of NEF, ARW, PEF and others: a preview first,
// the sensor data in a sub-image).
bool IsCameraTiff(const unsigned char* head, std::size_t length, std::FILE* file)
{
    if (length < 8 || !(Starts(head, length, 0, "II*") || Starts(head, length, 0, "MM")) ||
        Read16(head + 2, head[0] == 'M') != 42)
    {
        return false;
    }
    const bool big = head[0] == 'M';
    if (Starts(head, length, 8, "CR\x02"))
    {
        return true;
    }
    unsigned char count[2];
    if (std::fseek(file, static_cast<long>(Read32(head + 4, big)), SEEK_SET) != 0 ||
        std::fread(count, 1, 2, file) != 2)
    {
        return false;
    }
    const unsigned entries = std::min(Read16(count, big), 1024u);
    bool make = false;
    bool subImages = false;
    for (unsigned i = 0; i < entries; ++i)
    {
        unsigned char entry[12];
        if (std::fread(entry, 1, sizeof entry, file) != sizeof entry)
        {
            return false;
        }
        const unsigned tag = Read16(entry, big);
        if (tag == 50706) // DNGVersion
        {
            return true;
        }
        make = make || tag == 271;
        subImages = subImages || tag == 330;
    }
    return make && subImages;
}
} // namespace

const char* PhotoFormatName(PhotoFormat format)
{
    switch (format)
    {
    case PhotoFormat::Webp:
        return "WebP";
    case PhotoFormat::Heic:
        return "HEIC";
    case PhotoFormat::Avif:
        return "AVIF";
    case PhotoFormat::Jxl:
        return "JPEG XL";
    default:
        return "camera RAW";
    }
}

const PhotoOptionSpec* PhotoOptionSpecs(PhotoFormat format)
{
    switch (format)
    {
    case PhotoFormat::Webp:
        return kWebpOptions;
    case PhotoFormat::Heic:
        return kHeicOptions;
    case PhotoFormat::Avif:
        return kAvifOptions;
    case PhotoFormat::Jxl:
        return kJxlOptions;
    default:
        return kNoOptions;
    }
}

int PhotoOptionValue(PhotoFormat format, const char* name, int value)
{
    for (const PhotoOptionSpec* known = PhotoOptionSpecs(format); known->name != nullptr; ++known)
    {
        if (std::strcmp(known->name, name) == 0)
        {
            return value < 0 ? known->byDefault : value;
        }
    }
    return value;
}

bool SniffWebp(const unsigned char* head, std::size_t length, std::FILE*)
{
    return Starts(head, length, 0, "RIFF") && Starts(head, length, 8, "WEBP");
}

bool SniffHeic(const unsigned char* head, std::size_t length, std::FILE*)
{
    return IsFileTypeBoxOf(PhotoFormat::Heic, head, length);
}

bool SniffAvif(const unsigned char* head, std::size_t length, std::FILE*)
{
    return IsFileTypeBoxOf(PhotoFormat::Avif, head, length);
}

bool SniffJxl(const unsigned char* head, std::size_t length, std::FILE*)
{
    // A bare code stream, or the container's signature box.
    return Starts(head, length, 0, "\xFF\x0A") ||
           (length >= 12 && std::memcmp(head, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12) == 0);
}

bool SniffCameraRaw(const unsigned char* head, std::size_t length, std::FILE* file)
{
    return IsFileTypeBoxOf(PhotoFormat::Raw, head, length) ||
           Starts(head, length, 0, "FUJIFILMCCD-RAW") || Starts(head, length, 0, "IIRO") ||
           Starts(head, length, 0, "IIRS") || Starts(head, length, 0, "MMOR") ||
           (length >= 4 && std::memcmp(head, "IIU\0", 4) == 0) || IsCameraTiff(head, length, file);
}

bool SniffPhoto(const unsigned char* head, std::size_t length, std::FILE* file, PhotoFormat* format)
{
    using Sniffer = bool (*)(const unsigned char*, std::size_t, std::FILE*);
    static const std::pair<PhotoFormat, Sniffer> kSniffers[] = {{PhotoFormat::Webp, SniffWebp},
                                                                {PhotoFormat::Jxl, SniffJxl},
                                                                {PhotoFormat::Raw, SniffCameraRaw},
                                                                {PhotoFormat::Avif, SniffAvif},
                                                                {PhotoFormat::Heic, SniffHeic}};
    for (const auto& [known, sniff] : kSniffers)
    {
        if (sniff(head, length, file))
        {
            *format = known;
            return true;
        }
    }
    return false;
}

bool SaveCanceled(const PhotoSaveOptions& options)
{
    return options.canceled && options.canceled();
}

void ThrowIfCanceled(const PhotoSaveOptions& options)
{
    if (SaveCanceled(options))
    {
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
        if (data.size() + got > maxBytes)
        {
            throw ImageError("the file is larger than " + std::to_string(maxBytes >> 20) + " MiB");
        }
        data.insert(data.end(), block, block + got);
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
    if (std::fwrite(data, 1, size, file) != size)
    {
        throw ImageError("write error");
    }
}

std::vector<unsigned char> PackedRgbRows(const BitmapBuffer& bitmap, const AlphaPlane* alpha)
{
    const std::size_t width = bitmap.width;
    const std::size_t channels = alpha != nullptr ? 4 : 3;
    std::vector<unsigned char> pixels(width * channels * bitmap.height);
    const bool rgb = bitmap.format == IMAGE_FORMAT_RGB24;
    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y)
    {
        const unsigned char* row = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y;
        const unsigned char* a = alpha != nullptr ? alpha->data() + width * y : nullptr;
        unsigned char* out = pixels.data() + width * channels * y;
        for (std::size_t x = 0; x < width; ++x, out += channels)
        {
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
    if (alpha != nullptr && !alpha->empty() &&
        alpha->size() != std::size_t{bitmap.width} * bitmap.height)
    {
        throw ImageError("the alpha plane does not match the bitmap");
    }
}
