#include "BatchChannel.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace
{
// No command line comes near this: a longer field is a broken pipe's.
constexpr std::uint32_t kMaxField = 1u << 24;

void AppendNumber(std::string& bytes, std::uint32_t number)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        bytes += static_cast<char>((number >> shift) & 0xff);
    }
}

bool ReadExactly(ChannelEnd from, char* data, std::size_t size)
{
    while (size > 0)
    {
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(from), data, static_cast<DWORD>(size), &got,
                      nullptr) ||
            got == 0)
        {
            return false;
        }
#else
        const ssize_t got = ::read(static_cast<int>(from), data, size);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return false;
        }
#endif
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ReadNumber(ChannelEnd from, std::uint32_t& number)
{
    unsigned char bytes[4];
    if (!ReadExactly(from, reinterpret_cast<char*>(bytes), sizeof bytes))
    {
        return false;
    }
    number = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
}
} // namespace

std::string EncodeRun(const std::vector<std::string>& args)
{
    std::string bytes;
    AppendNumber(bytes, static_cast<std::uint32_t>(args.size()));
    for (const std::string& arg : args)
    {
        AppendNumber(bytes, static_cast<std::uint32_t>(arg.size()));
        bytes += arg;
    }
    return bytes;
}

bool WriteChannel(ChannelEnd to, const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0)
    {
#if defined(_WIN32)
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(to), data, static_cast<DWORD>(left), &written,
                       nullptr))
        {
            return false;
        }
#else
        const ssize_t written = ::write(static_cast<int>(to), data, left);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
#endif
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadRun(ChannelEnd from, std::vector<std::string>& args)
{
    std::uint32_t count = 0;
    if (!ReadNumber(from, count) || count == 0 || count > kMaxField)
    {
        return false;
    }
    args.assign(count, std::string());
    for (std::string& arg : args)
    {
        std::uint32_t length = 0;
        if (!ReadNumber(from, length) || length > kMaxField)
        {
            return false;
        }
        arg.resize(length);
        if (length > 0 && !ReadExactly(from, &arg[0], length))
        {
            return false;
        }
    }
    return true;
}

bool WriteReply(ChannelEnd to, int status)
{
    std::string bytes;
    AppendNumber(bytes, static_cast<std::uint32_t>(status));
    return WriteChannel(to, bytes);
}

bool ReadReply(ChannelEnd from, int& status)
{
    std::uint32_t number = 0;
    if (!ReadNumber(from, number))
    {
        return false;
    }
    status = static_cast<int>(number);
    return true;
}
