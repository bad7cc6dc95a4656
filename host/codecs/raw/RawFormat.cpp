// Camera RAW's entry among the photo formats: known to every build, read
// (never written) by the helper program vudav-develop-raw.
#include "PhotoCodecs.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr const char* kExtensions[] = {".dng", ".cr2", ".cr3", ".nef", ".nrw", ".arw",
                                       ".orf", ".rw2", ".raf", ".pef", ".srw", nullptr};
constexpr PhotoOptionSpec kNoOptions[] = {{nullptr, false, 0, 0, 0}};

#if defined(VUDAV_HOST_RAW)
constexpr bool kBuilt = true;
#else
constexpr bool kBuilt = false;
#endif

// A TIFF file whose first directory holds a DNG version, or a camera's make
// with sub-images (the layout of NEF, ARW, PEF and others: a preview first,
// the sensor data in a sub-image).
bool IsCameraTiff(const unsigned char* head, std::size_t length, std::FILE* file)
{
    if (length < 8 ||
        !(HeadStartsWith(head, length, 0, "II*") || HeadStartsWith(head, length, 0, "MM")) ||
        ReadHead16(head + 2, head[0] == 'M') != 42)
    {
        return false;
    }
    const bool big = head[0] == 'M';
    if (HeadStartsWith(head, length, 8, "CR\x02"))
    {
        return true;
    }
    unsigned char count[2];
    if (std::fseek(file, static_cast<long>(ReadHead32(head + 4, big)), SEEK_SET) != 0 ||
        std::fread(count, 1, 2, file) != 2)
    {
        return false;
    }
    const unsigned entries = std::min(ReadHead16(count, big), 1024u);
    bool make = false;
    bool subImages = false;
    for (unsigned i = 0; i < entries; ++i)
    {
        unsigned char entry[12];
        if (std::fread(entry, 1, sizeof entry, file) != sizeof entry)
        {
            return false;
        }
        const unsigned tag = ReadHead16(entry, big);
        if (tag == 50706) // DNGVersion
        {
            return true;
        }
        make = make || tag == 271;
        subImages = subImages || tag == 330;
    }
    return make && subImages;
}

// Canon's CR3 (an ISO base media file), Fuji's, Olympus's and Panasonic's
// own signatures, and TIFF-based camera files (DNG, CR2, NEF, ARW...), told
// from plain TIFF files by their tags, read from file.
bool SniffCameraRaw(const unsigned char* head, std::size_t length, std::FILE* file)
{
    PhotoFormat boxFormat;
    return (SniffFileTypeBox(head, length, &boxFormat) && boxFormat == PhotoFormat::Raw) ||
           HeadStartsWith(head, length, 0, "FUJIFILMCCD-RAW") ||
           HeadStartsWith(head, length, 0, "IIRO") || HeadStartsWith(head, length, 0, "IIRS") ||
           HeadStartsWith(head, length, 0, "MMOR") ||
           (length >= 4 && std::memcmp(head, "IIU\0", 4) == 0) || IsCameraTiff(head, length, file);
}
} // namespace

// Sniffed before plain TIFF: many camera files are TIFF files with the
// sensor data inside.
const PhotoFormatEntry kRawFormat{PhotoFormat::Raw, "camera RAW", kExtensions, false, 1,
                                  SniffCameraRaw,   kNoOptions,   nullptr,     kBuilt};
