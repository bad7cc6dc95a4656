// JPEG XL's entry among the photo formats: known to every build, read and
// written by the codec module vudav-codec-jxl.
#include "PhotoCodecs.h"

#include <cstring>

namespace
{
constexpr const char* kExtensions[] = {".jxl", nullptr};

// JPEG XL: quality maps to the coder's distance as cjxl maps it.
constexpr PhotoOptionSpec kOptions[] = {{"quality", false, 1, 100, 90},
                                        {"lossless", true, 0, 1, 0},
                                        {"effort", false, 1, 9, 7},
                                        {nullptr, false, 0, 0, 0}};

bool SniffJxl(const unsigned char* head, std::size_t length, std::FILE*)
{
    // A bare code stream, or the container's signature box.
    return HeadStartsWith(head, length, 0, "\xFF\x0A") ||
           (length >= 12 && std::memcmp(head, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12) == 0);
}
#if defined(VUDAV_HOST_JXL)
constexpr bool kBuilt = true;
#else
constexpr bool kBuilt = false;
#endif
} // namespace

const PhotoFormatEntry kJxlFormat{PhotoFormat::Jxl, "JPEG XL", kExtensions, true,  0,
                                  SniffJxl,         kOptions,  "jxl",       kBuilt};
