// HEIC's and AVIF's entries among the photo formats: known to every build,
// read and written by the codec module vudav-codec-heif (libheif).
#include "PhotoCodecs.h"

namespace
{
constexpr const char* kHeicExtensions[] = {".heic", ".heif", nullptr};
constexpr const char* kAvifExtensions[] = {".avif", nullptr};

constexpr PhotoOptionSpec kHeicOptions[] = {{"quality", false, 1, 100, 80},
                                            {nullptr, false, 0, 0, 0}};
// AVIF: effort 0 to 9 is libaom's speed 9 to 0.
constexpr PhotoOptionSpec kAvifOptions[] = {
    {"quality", false, 1, 100, 80}, {"effort", false, 0, 9, 4}, {nullptr, false, 0, 0, 0}};

#if defined(VUDAV_HOST_HEIF)
constexpr bool kBuilt = true;
#else
constexpr bool kBuilt = false;
#endif

template <PhotoFormat kFormat>
bool SniffFileTypeBoxOf(const unsigned char* head, std::size_t length, std::FILE*)
{
    PhotoFormat format;
    return SniffFileTypeBox(head, length, &format) && format == kFormat;
}
} // namespace

const PhotoFormatEntry kHeicFormat{
    PhotoFormat::Heic, "HEIC", kHeicExtensions, true, 0, SniffFileTypeBoxOf<PhotoFormat::Heic>,
    kHeicOptions,      "heif", kBuilt};
const PhotoFormatEntry kAvifFormat{
    PhotoFormat::Avif, "AVIF", kAvifExtensions, true, 0, SniffFileTypeBoxOf<PhotoFormat::Avif>,
    kAvifOptions,      "heif", kBuilt};
