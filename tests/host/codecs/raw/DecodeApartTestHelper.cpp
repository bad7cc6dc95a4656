// A helper program for the DecodeApart tests: it runs under the same main
// as vudav-develop-raw, and its "decoder" does what the file's bytes name:
//   image, notice (the image with a notice), large, nothing, throw,
//   bad_alloc, huge, abort, exit3, wild, and the commands of its platform
//   (MisbehaveHere)
#include "DecodeApartTestHelper.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace
{
void Misbehave(const std::vector<unsigned char>& data, const ImageLimits&,
               const PackedRgbSink& sink)
{
    std::istringstream words(std::string(data.begin(), data.end()));
    std::string what;
    words >> what;
    if (what == "image" || what == "notice")
    {
        const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        sink(3, 2, rgb, what == "notice" ? "developed past damaged data" : "");
    }
    else if (what == "large")
    {
        const std::uint32_t width = 1501, height = 1001;
        std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
        {
            rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
        }
        sink(width, height, rgb.data(), "");
    }
    else if (what == "throw")
    {
        throw ImageError("damaged camera RAW data");
    }
    else if (what == "bad_alloc")
    {
        throw std::bad_alloc();
    }
    else if (what == "huge")
    {
        static const unsigned char pixel[3] = {};
        sink(2000, 2000, pixel, "");
    }
    else if (what == "abort")
    {
        std::abort();
    }
    else if (what == "exit3")
    {
        std::_Exit(3);
    }
    else if (what == "wild")
    {
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile unsigned char*>(address) = 1;
    }
    else
    {
        MisbehaveHere(what, words, sink);
    }
}
} // namespace

int main(int argc, char** argv)
{
    PrepareHelper();
    return DecodeApartMain(argc, argv, &Misbehave);
}
