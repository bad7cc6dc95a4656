// WebP's entry among the photo formats: known to every build, read and
// written by the codec module vudav-codec-webp.
#include "PhotoCodecs.h"

namespace
{
constexpr const char* kExtensions[] = {".webp", nullptr};

// WebP: quality of the lossy coder, effort is libwebp's method.
constexpr PhotoOptionSpec kOptions[] = {{"quality", false, 1, 100, 90},
                                        {"lossless", true, 0, 1, 0},
                                        {"effort", false, 0, 6, 4},
                                        {nullptr, false, 0, 0, 0}};

bool SniffWebp(const unsigned char* head, std::size_t length, std::FILE*)
{
    return HeadStartsWith(head, length, 0, "RIFF") && HeadStartsWith(head, length, 8, "WEBP");
}
#if defined(VUDAV_HOST_WEBP)
constexpr bool kBuilt = true;
#else
constexpr bool kBuilt = false;
#endif
} // namespace

const PhotoFormatEntry kWebpFormat{PhotoFormat::Webp, "WebP",   kExtensions, true,  0,
                                   SniffWebp,         kOptions, "webp",      kBuilt};
