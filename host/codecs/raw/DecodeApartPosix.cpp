// Decoding apart off Windows, both sides: the host starts the helper
// program with posix_spawn and reads its report; the helper confines
// itself and runs the decoder. What passes between them:
//   descriptor 3  the file's bytes (a memory file)
//   descriptor 4  the decoded image, packed RGB (a memory file)
//   descriptor 5  the report, one Report at the helper's end (a pipe)
//   arguments     the limits and the host's process id
// Standard input and output are /dev/null; standard error is the host's.
// The helper ignores the terminal's signals (the host decides what a
// Ctrl-C does) and dies with the host.
#include "CodeLocation.h"
#include "DecodeApart.h"
#include "DecodeApartReport.h"
#include "DecoderConfinement.h"
#include "SpawnProgram.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace
{
constexpr int kInputFd = 3;
constexpr int kPixelsFd = 4;
constexpr int kReportFd = 5;

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd;
};

[[noreturn]] void SystemError(const char* what)
{
    throw ImageError(std::string("cannot run the decoder apart: ") + what + " failed (" +
                     std::strerror(errno) + ")");
}

// The helper keeps only what the host gave it: standard error and
// descriptors 3 to 5. (The sanitizers test memory through pipes of their
// own, which is why the filter lets it make those.)
void CloseTheRest()
{
#if defined(__linux__)
    if (::close_range(kReportFd + 1, ~0u, 0) == 0)
    {
        return;
    }
#endif
    const long open = std::min<long>(::sysconf(_SC_OPEN_MAX), 1L << 16);
    for (int fd = kReportFd + 1; fd < open; ++fd)
    {
        ::close(fd);
    }
}

bool WriteAll(int fd, const void* data, std::size_t size, bool positioned)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = positioned ? ::pwrite(fd, bytes + done, size - done, off_t(done))
                                     : ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to size bytes from offset (or the stream when offset < 0);
// fewer only at the end.
std::size_t ReadAll(int fd, void* data, std::size_t size, off_t offset = -1)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n =
            offset < 0 ? ::read(fd, bytes + done, size - done)
                       : ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::string HowItEnded(int status)
{
    if (WIFSIGNALED(status))
    {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

BitmapPtr MappedImage(int pixels, const DecodeReport& report, const ImageLimits& limits)
{
    CheckImageSize(report.width, report.height, limits);
    const std::size_t size = std::size_t{report.width} * report.height * 3;
    struct stat file = {};
    if (::fstat(pixels, &file) != 0 || static_cast<std::uint64_t>(file.st_size) != size ||
        size == 0)
    {
        throw ImageError("the decoder's image is incomplete");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, pixels, 0);
    if (mapped == MAP_FAILED)
    {
        throw std::bad_alloc();
    }
    struct Unmap
    {
        void* address;
        std::size_t size;
        ~Unmap() { ::munmap(address, size); }
    } unmap{mapped, size};
    return BitmapFromPackedRgb(report.width, report.height, static_cast<unsigned char*>(mapped),
                               limits);
}

// A descriptor numbered above the helper's 3 to 5, closed on exec.
int Above(int fd)
{
    const int moved = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, kReportFd + 1);
    if (fd >= 0)
    {
        ::close(fd);
    }
    return moved;
}

} // namespace

BitmapPtr DecodeApart(const std::string& helper, const std::vector<unsigned char>& data,
                      const ImageLimits& limits, std::string* notice)
{
    Descriptor input(Above(::memfd_create("vudav-decode-input", MFD_CLOEXEC)));
    Descriptor pixels(Above(::memfd_create("vudav-decoded", MFD_CLOEXEC)));
    if (input.get() < 0 || pixels.get() < 0)
    {
        SystemError("memfd_create");
    }
    if (!WriteAll(input.get(), data.data(), data.size(), true))
    {
        SystemError("writing the file's bytes");
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
    {
        SystemError("pipe2");
    }
    Descriptor reading(Above(ends[0]));
    Descriptor writing(Above(ends[1]));

    std::vector<std::string> arguments =
        HelperArguments(limits, static_cast<std::uint64_t>(::getpid()));
    arguments.insert(arguments.begin(), helper);
    SpawnSetup setup;
    setup.descriptors = {
        {input.get(), kInputFd}, {pixels.get(), kPixelsFd}, {writing.get(), kReportFd}};
    setup.quietOutput = true;
    int spawned = 0;
    const pid_t child = SpawnProgram(helper, arguments, setup, spawned);
    if (spawned != 0)
    {
        errno = spawned;
        SystemError(("starting " + helper).c_str());
    }
    writing.Close();
    input.Close();

    DecodeReport report = {};
    const std::size_t got = ReadAll(reading.get(), &report, sizeof report);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (got != sizeof report)
    {
        throw ImageError("the decoder failed on damaged data (" + HowItEnded(status) + ")");
    }
    CheckReport(report, notice);
    return MappedImage(pixels.get(), report, limits);
}

std::string HelperProgram(const char* name)
{
    const std::string directory = CodeDirectory();
    std::string dirs = VUDAV_HELPER_DIRS;
    for (std::size_t from = 0; from <= dirs.size();)
    {
        const std::size_t comma = std::min(dirs.find(',', from), dirs.size());
        const std::string path = directory + dirs.substr(from, comma - from) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
        {
            return path;
        }
        from = comma + 1;
    }
    throw ImageError(std::string("the decoder program ") + name + " is missing (looked beside " +
                     directory + ")");
}

int DecodeApartMain(int argc, char** argv, PackedRgbDecoder decode)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    {
        std::signal(signal, SIG_IGN);
    }
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    ImageLimits limits = {};
    std::uint64_t parent = 0;
    if (!ParseHelperArguments(argc - 1, argv + 1, limits, parent) ||
        static_cast<std::uint64_t>(::getppid()) != parent)
    {
        return 2;
    }
    CloseTheRest();

    struct stat file = {};
    std::vector<unsigned char> data;
    if (::fstat(kInputFd, &file) != 0 || file.st_size < 0)
    {
        return 2;
    }
    data.resize(static_cast<std::size_t>(file.st_size));
    if (ReadAll(kInputFd, data.data(), data.size(), 0) != data.size())
    {
        return 2;
    }
    ::close(kInputFd);
    // A kernel without seccomp filters: refused, not run unconfined.
    const DecodeReport result =
        !ConfineDecoder()
            ? FailureReport(std::string("cannot confine the decoder (seccomp: ") +
                            std::strerror(errno) + ")")
            : RunDecoder(decode, data, limits,
                         [](const DecodeReport& image, const unsigned char* rgb) {
                             return WriteAll(kPixelsFd, rgb,
                                             std::size_t{image.width} * image.height * 3, true);
                         });
    // _exit: nothing of the process's end (a leak check that would look
    // at /proc) runs under the filter.
    ::_exit(WriteAll(kReportFd, &result, sizeof result, false) ? 0 : 2);
}
