/*
 * Saves a file all or nothing: the constructor opens a uniquely named temporary, the caller writes
 * through its stdio stream, and Commit syncs it to disk and renames it onto the target. Commit
 * must come last and only once, because it closes the stream. Failures carry the errno text in an
 * ImageError.
 */
#include "AtomicFile.h"

#include "ImageCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace
{
std::string Reason(int error)
{
    return std::strerror(error);
}

// fsync, or Windows' _commit.
int SyncToDisk(std::FILE* file)
{
#if defined(_WIN32)
    return ::_commit(::_fileno(file));
#else
    return ::fsync(::fileno(file));
#endif
}

// rename(), which on Windows does not replace an existing target.
bool ReplaceTarget(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        return true;
    }
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

#if !defined(_WIN32)
mode_t CreationMode()
{
    // What open() would have given the file: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With umask 022 this gives 0644, where mkstemp alone leaves the file at 0600.
    return 0666 & ~mask;
}
#endif
} // namespace

AtomicFile::AtomicFile(const std::string& target)
    : m_target(target), m_temporary(target + ".tmp-XXXXXX")
{
    // mkstemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> name(m_temporary.begin(), m_temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
    {
        throw ImageError("cannot write '" + target + "': " + Reason(errno));
    }
    m_temporary = name.data();
#if !defined(_WIN32)
    ::fchmod(fd, CreationMode());
#endif
    m_file = ::fdopen(fd, "wb");
    if (m_file == nullptr)
    {
        // close and unlink may change errno, so it is saved first. The destructor does not run
        // when a constructor throws, hence the cleanup here.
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
    // fflush must precede the sync, which cannot see bytes still in the stdio buffer.
    if (std::fflush(m_file) != 0 || std::ferror(m_file) || SyncToDisk(m_file) != 0)
    {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(m_file) != 0 && error == 0)
    {
        error = errno;
    }
    // The stream is gone even if fclose failed; null keeps the destructor from closing it twice.
    m_file = nullptr;
    if (error == 0 && !ReplaceTarget(m_temporary, m_target))
    {
        error = errno;
    }
    if (error != 0)
    {
        throw ImageError("cannot write '" + m_target + "': " + Reason(error));
    }
    m_committed = true;
}
