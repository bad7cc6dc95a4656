/*
 * Turns the limits into decimal text and back, and turns the end of a decode into a fixed-size
 * report and back into an exception. In the helper, RunDecoder converts what the decoder throws,
 * if it is a std::exception, into an outcome with a message; in the host, CheckReport throws it
 * again. Both sides must agree on argument order and report layout.
 */
#include "DecodeApartReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
void SetMessage(DecodeReport& report, const std::string& text)
{
    // Text over 243 bytes is cut; the last byte stays zero because callers pass a zeroed report.
    std::strncpy(report.message, text.c_str(), sizeof report.message - 1);
}

bool ParseNumber(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an older error would look like one.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}
} // namespace

std::vector<std::string> HelperArguments(const ImageLimits& limits, std::uint64_t host)
{
    return {std::to_string(limits.maxPixels), std::to_string(limits.maxSide),
            std::to_string(limits.maxChunkBytes), std::to_string(limits.maxDecoderBytes),
            std::to_string(host)};
}

bool ParseHelperArguments(int count, char** arguments, ImageLimits& limits, std::uint64_t& host)
{
    std::uint64_t side = 0, chunk = 0, decoder = 0;
    if (count != 5 || !ParseNumber(arguments[0], limits.maxPixels) ||
        !ParseNumber(arguments[1], side) || !ParseNumber(arguments[2], chunk) ||
        !ParseNumber(arguments[3], decoder) || !ParseNumber(arguments[4], host))
    {
        return false;
    }
    // Clamped, since a plain cast would turn 4294967296 into 0.
    limits.maxSide = static_cast<std::uint32_t>(std::min<std::uint64_t>(side, 0xFFFFFFFFu));
    limits.maxChunkBytes = static_cast<std::size_t>(chunk);
    limits.maxDecoderBytes = static_cast<std::size_t>(decoder);
    return true;
}

DecodeReport FailureReport(const std::string& text)
{
    DecodeReport report = {};
    report.outcome = DecodeOutcome::ImageError;
    SetMessage(report, text);
    return report;
}

DecodeReport RunDecoder(PackedRgbDecoder decode, const std::vector<unsigned char>& data,
                        const ImageLimits& limits, const ImageDelivery& deliver)
{
    DecodeReport report = {};
    try
    {
        decode(data, limits,
               [&](std::uint32_t width, std::uint32_t height, const unsigned char* rgb,
                   const std::string& notice)
               {
                   CheckImageSize(width, height, limits);
                   DecodeReport image = {};
                   image.outcome = DecodeOutcome::Image;
                   image.width = width;
                   image.height = height;
                   SetMessage(image, notice);
                   if (!deliver(image, rgb))
                   {
                       throw std::bad_alloc();
                   }
                   // Set only after delivery; until then the outcome is 0, which no enumerator
                   // has, so a decoder that never calls the sink is noticed below.
                   report = image;
               });
        if (report.outcome != DecodeOutcome::Image)
        {
            throw ImageError("the decoder gave no image");
        }
    }
    catch (const std::bad_alloc&)
    {
        report = {};
        report.outcome = DecodeOutcome::OutOfMemory;
    }
    catch (const std::exception& e)
    {
        report = FailureReport(e.what());
    }
    return report;
}

void CheckReport(DecodeReport& report, std::string* notice)
{
    // The bytes come from another process, so the terminator is set here before the message is
    // read as a string.
    report.message[sizeof report.message - 1] = '\0';
    switch (report.outcome)
    {
    case DecodeOutcome::Image:
        if (notice != nullptr)
        {
            *notice = report.message;
        }
        return;
    case DecodeOutcome::OutOfMemory:
        throw std::bad_alloc();
    case DecodeOutcome::ImageError:
        throw ImageError(report.message);
    }
    // Reached when the outcome is no enumerator, such as 0 or 7.
    throw ImageError("the decoder's report is damaged");
}
