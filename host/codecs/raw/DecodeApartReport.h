// What the host and a decoding helper (DecodeApart.h) exchange on every
// platform: the helper's arguments (the limits and the host's process id)
// and the one report of how the decode ended.
#pragma once

#include "DecodeApart.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class DecodeOutcome : std::int32_t
{
    Image = 1,
    ImageError,
    OutOfMemory,
};

struct DecodeReport
{
    DecodeOutcome outcome;
    std::uint32_t width;
    std::uint32_t height;
    // The error, or with the image the decoder's notice.
    char message[244];
};

// The helper's arguments after its program name.
std::vector<std::string> HelperArguments(const ImageLimits& limits, std::uint64_t host);

// The limits and the host's process id from the helper's arguments after
// its program name; false when they are not what HelperArguments gives.
bool ParseHelperArguments(int count, char** arguments, ImageLimits& limits, std::uint64_t& host);

// Takes the decoder's image with its report (outcome Image); false when it
// cannot be passed on.
using ImageDelivery = std::function<bool(const DecodeReport& report, const unsigned char* rgb)>;

// Runs decode on data: its image goes to deliver; the report says how the
// decode ended (Image after a delivered image).
DecodeReport RunDecoder(PackedRgbDecoder decode, const std::vector<unsigned char>& data,
                        const ImageLimits& limits, const ImageDelivery& deliver);

// A report of the failure text.
DecodeReport FailureReport(const std::string& text);

// The host's side: throws what the report says failed (std::bad_alloc, or
// ImageError with the helper's text); for an image, gives its notice.
void CheckReport(DecodeReport& report, std::string* notice);
