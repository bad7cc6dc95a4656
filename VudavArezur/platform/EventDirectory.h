// The directory of the named events' files, held open and watched.
//
// It is $XDG_RUNTIME_DIR when that is the user's own and private, otherwise
// vudav-<uid> in /dev/shm, in /tmp or (as .vudav-<uid>) in $HOME, the first
// that is or can be made the user's and private (created 0700). Every
// process of the user walks the same list, so all find the same one; a name
// in a shared directory that another user has taken (or opened to others)
// is passed over for the next.
//
// Once found, the directory is held open and watched with inotify, so that
// a check costs one query of the watch while nothing in it changes. Any
// change in it (a name made, removed, renamed or given other rights), to
// the directory itself, or in the variables it comes from, counts as a new
// generation and has the directory checked again through its path; so does
// every check a while after the last one that looked at the path. Without
// inotify every check is such a look.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace vudav_platform
{
// A file of this type that belongs to the calling user and that nobody else
// may touch.
bool IsPrivateTo(const struct stat& info, mode_t type);

class EventDirectory
{
public:
    EventDirectory() = default;
    EventDirectory(const EventDirectory&) = delete;
    EventDirectory& operator=(const EventDirectory&) = delete;

    // Brings the directory up to date, looking it up anew when fresh; false
    // when no usable directory can be had.
    bool Update(bool fresh = false);

    // The directory found by the last Update that returned true, as a path
    // and as an open descriptor.
    const std::string& Path() const { return m_path; }
    int Descriptor() const { return m_directory; }

    // Changes whenever the directory may have changed: what was looked up
    // in it under one generation holds while the generation stays.
    std::uint64_t Generation() const { return m_generation; }

    // Drops the descriptors in a child after fork: the watch's queue is the
    // parent's too.
    void ForgetAfterFork();

private:
    bool Rebuild();
    bool OpenFound(const std::string& path);
    bool StillTheSame() const;
    bool EnvironmentChanged() const;
    void RememberEnvironment();
    bool DrainWatch();
    bool PathCheckDue();
    void Close();

    std::string m_path;
    int m_directory = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    int m_watch = -1; // inotify descriptor, -1 without
    dev_t m_watchDevice = 0;
    ino_t m_watchInode = 0;
    std::uint64_t m_generation = 0;
    std::int64_t m_pathCheckedAt = 0; // coarse monotonic milliseconds
    bool m_runtimeSet = false;
    std::string m_runtime;
    bool m_homeSet = false;
    std::string m_home;
};
} // namespace vudav_platform
