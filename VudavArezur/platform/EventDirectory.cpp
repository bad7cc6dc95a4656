#include "EventDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

namespace vudav_platform
{
bool IsPrivateTo(const struct stat& info, mode_t type)
{
    return (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

namespace
{
// How long the directory is trusted without a look at its path: the watch
// sees the directory renamed or removed, not one of its parents.
constexpr std::int64_t kPathCheckMillis = 100;

// An existing directory of this user that nobody else may enter.
bool IsPrivateDirectory(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && IsPrivateTo(info, S_IFDIR);
}

// path when it is, or could be made, a private directory of this user.
bool MakePrivateDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), S_IRWXU) == 0)
    {
        // The umask may have taken bits the directory needs.
        ::chmod(path.c_str(), S_IRWXU);
    }
    return IsPrivateDirectory(path);
}

// The first usable directory of the list; empty when there is none.
std::string FindEventDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime))
    {
        return runtime;
    }
    const std::string user = "vudav-" + std::to_string(::geteuid());
    for (const char* shared : {"/dev/shm/", "/tmp/"})
    {
        if (MakePrivateDirectory(shared + user))
        {
            return shared + user;
        }
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
    {
        const std::string path = std::string(home) + "/." + user;
        if (MakePrivateDirectory(path))
        {
            return path;
        }
    }
    return std::string();
}

bool SameObject(const struct stat& a, dev_t device, ino_t inode)
{
    return a.st_dev == device && a.st_ino == inode;
}

bool SameVariable(const char* value, bool set, const std::string& seen)
{
    return value == nullptr ? !set : set && seen == value;
}

std::int64_t CoarseMillis()
{
    struct timespec now;
#if defined(CLOCK_MONOTONIC_COARSE)
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A watch on the names in path and on path itself; -1 when the system has
// none to give. Placed before the directory is opened, so that whatever
// replaces the watched directory afterwards is reported.
int WatchDirectory(const std::string& path)
{
#if defined(__linux__)
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (watch >= 0 && ::inotify_add_watch(watch, path.c_str(), changes) < 0)
    {
        ::close(watch);
        return -1;
    }
    return watch;
#else
    (void)path;
    return -1;
#endif
}
} // namespace

bool EventDirectory::Update(bool fresh)
{
    if (fresh || m_directory < 0 || EnvironmentChanged())
    {
        return Rebuild();
    }
    if (m_watch >= 0)
    {
        int pending = 0;
        if (::ioctl(m_watch, FIONREAD, &pending) != 0)
        {
            return Rebuild();
        }
        if (pending == 0 && !PathCheckDue())
        {
            return true;
        }
        if (pending > 0)
        {
            ++m_generation;
            if (!DrainWatch())
            {
                return Rebuild();
            }
        }
    }
    else
    {
        ++m_generation;
    }
    m_pathCheckedAt = CoarseMillis();
    return StillTheSame() || Rebuild();
}

void EventDirectory::ForgetAfterFork()
{
    Close();
}

bool EventDirectory::Rebuild()
{
    Close();
    RememberEnvironment();
    m_pathCheckedAt = CoarseMillis();
    // A second look when the directory changed between finding and opening.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const std::string path = FindEventDirectory();
        if (path.empty())
        {
            return false;
        }
        if (OpenFound(path))
        {
            return true;
        }
    }
    return false;
}

bool EventDirectory::OpenFound(const std::string& path)
{
    const int watch = WatchDirectory(path);
    const int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    struct stat watchInfo;
    const bool usable =
        directory >= 0 && ::fstat(directory, &info) == 0 && IsPrivateTo(info, S_IFDIR);
    if (!usable || (watch >= 0 && ::fstat(watch, &watchInfo) != 0))
    {
        if (directory >= 0)
        {
            ::close(directory);
        }
        if (watch >= 0)
        {
            ::close(watch);
        }
        return false;
    }
    m_path = path;
    m_directory = directory;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_watch = watch;
    if (watch >= 0)
    {
        m_watchDevice = watchInfo.st_dev;
        m_watchInode = watchInfo.st_ino;
    }
    return true;
}

// The descriptor still the private directory of the user that the path names.
bool EventDirectory::StillTheSame() const
{
    struct stat info;
    return ::fstat(m_directory, &info) == 0 && IsPrivateTo(info, S_IFDIR) &&
           SameObject(info, m_device, m_inode) && ::lstat(m_path.c_str(), &info) == 0 &&
           IsPrivateTo(info, S_IFDIR) && SameObject(info, m_device, m_inode);
}

bool EventDirectory::EnvironmentChanged() const
{
    return !SameVariable(std::getenv("XDG_RUNTIME_DIR"), m_runtimeSet, m_runtime) ||
           !SameVariable(std::getenv("HOME"), m_homeSet, m_home);
}

void EventDirectory::RememberEnvironment()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* home = std::getenv("HOME");
    m_runtimeSet = runtime != nullptr;
    m_runtime = runtime != nullptr ? runtime : "";
    m_homeSet = home != nullptr;
    m_home = home != nullptr ? home : "";
}

// Reads what the watch has queued; false when the watch is gone, lost
// events or reported on the directory itself, so that it is placed anew.
bool EventDirectory::DrainWatch()
{
#if defined(__linux__)
    struct stat info;
    if (::fstat(m_watch, &info) != 0 || !SameObject(info, m_watchDevice, m_watchInode))
    {
        m_watch = -1; // no longer this object's descriptor: leave it alone
        return false;
    }
    alignas(struct inotify_event) char buffer[4096];
    bool itself = false;
    for (;;)
    {
        const ssize_t length = ::read(m_watch, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
        {
            continue;
        }
        if (length < 0 && errno == EAGAIN)
        {
            return !itself;
        }
        if (length <= 0)
        {
            return false;
        }
        for (ssize_t at = 0; at < length;)
        {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            itself = itself || event.len == 0;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
#else
    return false;
#endif
}

bool EventDirectory::PathCheckDue()
{
    return CoarseMillis() - m_pathCheckedAt >= kPathCheckMillis;
}

void EventDirectory::Close()
{
    if (m_directory >= 0)
    {
        ::close(m_directory);
        m_directory = -1;
    }
    if (m_watch >= 0)
    {
        ::close(m_watch);
        m_watch = -1;
    }
    ++m_generation;
}
} // namespace vudav_platform
