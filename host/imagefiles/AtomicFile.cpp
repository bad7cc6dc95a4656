#include "AtomicFile.h"

#include "ImageCodec.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#endif

namespace
{
#if !defined(PATH_MAX)
constexpr std::size_t kPathMax = 4096;
#else
constexpr std::size_t kPathMax = PATH_MAX;
#endif

// The temporary file being written, for RemovePendingTemporary.
char g_pending[kPathMax];
volatile std::sig_atomic_t g_hasPending = 0;

// Keeps the signals that end the program waiting while a temporary file is
// made or renamed, so that its record always matches the disk.
class SignalsHeld
{
public:
    SignalsHeld()
    {
#if !defined(_WIN32)
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
        {
            sigaddset(&held, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
#endif
    }
    ~SignalsHeld()
    {
#if !defined(_WIN32)
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
#endif
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
#if !defined(_WIN32)
    sigset_t m_previous;
#endif
};

void RecordPending(const std::string& path)
{
    if (path.size() < sizeof g_pending)
    {
        std::memcpy(g_pending, path.c_str(), path.size() + 1);
        g_hasPending = 1;
    }
}

std::string Reason(int error)
{
    return std::strerror(error);
}

[[noreturn]] void Refuse(const std::string& target, const std::string& reason)
{
    throw ImageError("cannot write '" + target + "': " + reason);
}

// The directory part of path with its separator ("" for a bare name).
std::string DirectoryOf(const std::string& path)
{
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

long ProcessId()
{
#if defined(_WIN32)
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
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
    return 0666 & ~mask;
}

// The file that target names once its symbolic links are followed, as
// "sed --follow-symlinks" finds it; a dangling link names the file to make.
std::string FollowLinks(const std::string& target)
{
    std::string path = target;
    for (int depth = 0; depth < 40; ++depth)
    {
        std::vector<char> text(kPathMax);
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0)
        {
            return path; // not a link (or nothing there)
        }
        if (static_cast<std::size_t>(length) >= text.size())
        {
            Refuse(target, Reason(ENAMETOOLONG));
        }
        const std::string link(text.data(), static_cast<std::size_t>(length));
        path = link[0] == '/' ? link : DirectoryOf(path) + link;
    }
    Refuse(target, Reason(ELOOP));
}

// Gives the temporary file the replaced file's mode, and its owner and
// group where the process may; a new file gets the default mode.
void TakeOverAttributes(int fd, const std::string& path, const std::string& target)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
    {
        ::fchmod(fd, CreationMode());
        return;
    }
    if (!S_ISREG(info.st_mode))
    {
        Refuse(target, "not a regular file");
    }
    // Owner first: a change of owner clears the set-id bits.
    if (::fchown(fd, info.st_uid, info.st_gid) != 0)
    {
        const int ignored = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
        (void)ignored;
    }
    ::fchmod(fd, info.st_mode & 07777);
}

void SyncDirectory(const std::string& path)
{
    const std::string directory = DirectoryOf(path);
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif
} // namespace

void RemovePendingTemporary()
{
    if (g_hasPending)
    {
        ::unlink(g_pending);
    }
}

AtomicFile::AtomicFile(const std::string& target) : m_target(target)
{
#if !defined(_WIN32)
    m_target = FollowLinks(target);
#endif
    // A short name of its own, however long the target's name is.
    m_temporary =
        DirectoryOf(m_target) + kAtomicTemporaryPrefix + std::to_string(ProcessId()) + "-XXXXXX";
    std::vector<char> name(m_temporary.begin(), m_temporary.end());
    name.push_back('\0');
    int fd = -1;
    {
        const SignalsHeld held;
        fd = ::mkstemp(name.data());
        if (fd >= 0)
        {
            RecordPending(name.data());
        }
    }
    if (fd < 0)
    {
        Refuse(target, Reason(errno));
    }
    m_temporary = name.data();
    try
    {
#if !defined(_WIN32)
        TakeOverAttributes(fd, m_target, target);
#endif
        m_file = ::fdopen(fd, "wb");
        if (m_file == nullptr)
        {
            Refuse(target, Reason(errno));
        }
    }
    catch (...)
    {
        ::close(fd);
        const SignalsHeld held;
        ::unlink(m_temporary.c_str());
        g_hasPending = 0;
        throw;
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
        const SignalsHeld held;
        ::unlink(m_temporary.c_str());
        g_hasPending = 0;
    }
}

void AtomicFile::Commit()
{
    int error = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file) || SyncToDisk(m_file) != 0)
    {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(m_file) != 0 && error == 0)
    {
        error = errno;
    }
    m_file = nullptr;
    if (error == 0)
    {
        const SignalsHeld held;
        if (ReplaceTarget(m_temporary, m_target))
        {
            m_committed = true;
            g_hasPending = 0;
        }
        else
        {
            error = errno;
        }
    }
    if (error != 0)
    {
        Refuse(m_target, Reason(error));
    }
#if !defined(_WIN32)
    SyncDirectory(m_target);
#endif
}
