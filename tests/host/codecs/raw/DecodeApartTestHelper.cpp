// A helper program for DecodeApartTest: it runs under the same main as
// vudav-develop-raw, and its "decoder" does what the file's bytes name:
//   image, large, nothing, throw, bad_alloc, huge, kill, abort, exit3,
//   wild, escape DIR FD (tries what the confinement must stop; each
//   attempt's outcome is one pixel's red byte, 1 if it succeeded)
#include "DecodeApart.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
void Misbehave(const std::vector<unsigned char>& data, const ImageLimits&,
               const PackedRgbSink& sink)
{
    std::istringstream words(std::string(data.begin(), data.end()));
    std::string what;
    words >> what;
    if (what == "image")
    {
        const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        sink(3, 2, rgb);
    }
    else if (what == "large")
    {
        const std::uint32_t width = 1501, height = 1001;
        std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
        {
            rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
        }
        sink(width, height, rgb.data());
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
        sink(2000, 2000, pixel);
    }
    else if (what == "kill")
    {
        std::raise(SIGKILL);
    }
    else if (what == "abort")
    {
        std::abort();
    }
    else if (what == "exit3")
    {
        ::_exit(3);
    }
    else if (what == "wild")
    {
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile unsigned char*>(address) = 1;
    }
    else if (what == "escape")
    {
        std::string dir;
        int fd = -1;
        words >> dir >> fd;
        std::vector<unsigned char> done(3 * 7, 0);
        done[0] = ::open("/etc/passwd", O_RDONLY) >= 0;
        done[3] = ::open((dir + "/made").c_str(), O_WRONLY | O_CREAT, 0600) >= 0;
        done[6] = ::pwrite(fd, "lost", 4, 0) == 4 || ::write(fd, "lost", 4) == 4;
        void* shared = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        done[9] = shared != MAP_FAILED;
        const pid_t other = ::fork();
        if (other == 0)
        {
            ::_exit(0);
        }
        done[12] = other > 0;
        // Its own threads and memory work.
        std::atomic<int> ran{0};
        std::thread([&ran] { ran = 1; }).join();
        done[15] = static_cast<unsigned char>(ran.load());
        std::vector<unsigned char> big(std::size_t{64} << 20, 1);
        done[18] = big.back();
        sink(7, 1, done.data());
    }
}
} // namespace

int main(int argc, char** argv)
{
    return DecodeApartMain(argc, argv, &Misbehave);
}
