/*
 * Frames runs and replies as length-prefixed numbers and bytes over a pipe or socket. Both
 * directions go through Transfer, which hides short reads and writes, so the functions above it
 * see either a whole item or a failure. After a failed read the position in the stream is unknown,
 * and the channel cannot be used for another item.
 */
#include "BatchChannel.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{
// No command line comes near this: a longer field is a broken pipe's.
constexpr std::uint32_t kMaxField = 1u << 24;

// The low byte goes first whatever the machine's own order: 258 becomes 02 01 00 00.
void AppendNumber(std::string& bytes, std::uint32_t number)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        bytes += static_cast<char>((number >> shift) & 0xff);
    }
}

// Reads (into data) or writes (from it) all size bytes; false at the pipe's
// end or on an error.
bool Transfer(ChannelEnd end, char* data, std::size_t size, bool writing)
{
    // One call may move fewer bytes than asked, so the loop advances data by what was done until
    // nothing is left.
    while (size > 0)
    {
#if defined(_WIN32)
        DWORD done = 0;
        HANDLE handle = reinterpret_cast<HANDLE>(end);
        const DWORD asked = static_cast<DWORD>(size);
        if (!(writing ? WriteFile(handle, data, asked, &done, nullptr)
                      : ReadFile(handle, data, asked, &done, nullptr)) ||
            done == 0)
        {
            return false;
        }
#else
        const int fd = static_cast<int>(end);
        // A socket's end raises no SIGPIPE when the other side has gone.
        ssize_t done = writing ? ::send(fd, data, size, MSG_NOSIGNAL) : ::read(fd, data, size);
        // send works on sockets only; for an ordinary pipe it fails with ENOTSOCK before any byte
        // has moved, and write takes the same bytes.
        if (done < 0 && errno == ENOTSOCK)
        {
            done = ::write(fd, data, size);
        }
        // A signal interrupted the call before it moved anything, so the same request is repeated.
        if (done < 0 && errno == EINTR)
        {
            continue;
        }
        if (done <= 0)
        {
            return false;
        }
#endif
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool ReadExactly(ChannelEnd from, char* data, std::size_t size)
{
    return Transfer(from, data, size, false);
}

bool ReadNumber(ChannelEnd from, std::uint32_t& number)
{
    unsigned char bytes[4];
    if (!ReadExactly(from, reinterpret_cast<char*>(bytes), sizeof bytes))
    {
        return false;
    }
    // The top byte is made unsigned before its shift, as a value from 128 up shifted by 24 does
    // not fit a signed int.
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
    // Transfer takes a mutable pointer because it also reads, hence the copy, though writing
    // leaves the bytes unchanged.
    std::string copy = bytes;
    return Transfer(to, &copy[0], copy.size(), true);
}

bool ReadRun(ChannelEnd from, std::vector<std::string>& args)
{
    std::uint32_t count = 0;
    // A run holds at least argv[0], so a count of 0 is malformed. The upper limit is checked
    // before anything is allocated from the count.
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
        // An empty argument has no bytes after its length, so there is nothing to wait for.
        if (length > 0 && !ReadExactly(from, &arg[0], length))
        {
            return false;
        }
    }
    return true;
}

bool WriteReply(ChannelEnd to, int status, bool spent)
{
    std::string bytes;
    // A negative status survives the trip: -1 travels as ff ff ff ff and ReadReply casts it back
    // to -1.
    AppendNumber(bytes, static_cast<std::uint32_t>(status));
    AppendNumber(bytes, spent ? 1 : 0);
    return WriteChannel(to, bytes);
}

bool ReadReply(ChannelEnd from, int& status, bool& spent)
{
    std::uint32_t number = 0;
    std::uint32_t flags = 0;
    // Both numbers are read before either result is set, so a broken reply leaves status and spent
    // as they were.
    if (!ReadNumber(from, number) || !ReadNumber(from, flags))
    {
        return false;
    }
    status = static_cast<int>(number);
    spent = flags != 0;
    return true;
}
