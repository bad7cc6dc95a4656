#include "AtomicFile.h"

#include "ImageCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string Reason(int error)
{
    return std::strerror(error);
}

mode_t CreationMode()
{
    // What open() would have given the file: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

AtomicFile::AtomicFile(const std::string& target)
    : m_target(target), m_temporary(target + ".tmp-XXXXXX")
{
    std::vector<char> name(m_temporary.begin(), m_temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
    {
        throw ImageError("cannot write '" + target + "': " + Reason(errno));
    }
    m_temporary = name.data();
    ::fchmod(fd, CreationMode());
    m_file = ::fdopen(fd, "wb");
    if (m_file == nullptr)
    {
        const int error = errno;
        ::close(fd);
        ::unlink(m_temporary.c_str());
        throw ImageError("cannot write '" + target + "': " + Reason(error));
    }
}

AtomicFile::~AtomicFile()
{
    if (m_file != nullptr)
    {
        std::fclose(m_file);
    }
    if (!m_committed)
    {
        ::unlink(m_temporary.c_str());
    }
}

void AtomicFile::Commit()
{
    int error = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file) || ::fsync(::fileno(m_file)) != 0)
    {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(m_file) != 0 && error == 0)
    {
        error = errno;
    }
    m_file = nullptr;
    if (error == 0 && std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        throw ImageError("cannot write '" + m_target + "': " + Reason(error));
    }
    m_committed = true;
}
