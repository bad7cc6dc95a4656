// Named events off Windows.
//
// Each named event is a small shared block, a file mapped by every process
// that opens it, holding its signalled flag and its kind (manual or auto
// reset), so any process of the same user can open and signal it by name,
// as with Windows' kernel events. The files live in a directory only the
// user can write: $XDG_RUNTIME_DIR when it is the user's own and private,
// otherwise vudav-<uid> in /dev/shm, in /tmp or (as .vudav-<uid>) in $HOME,
// the first that is or can be made the user's and private (created 0700). A block is mode 0600 and
// opened only when the calling user owns it and nobody else may touch it. The "Local\" and
// "Global\" prefixes of Windows' object namespaces map to one name per pid namespace. The creating
// handle removes the name when it is closed; handles opened by other processes keep working on the
// block until they close. A block whose creator has died is taken over by the next creator.
//
// A process maps each block once and counts its handles, so opening an
// event that the process already maps costs one stat of its name.
#include "PlatformCalls.h"

#include "LastError.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::uint32_t kBlockMagic = 0x56455654; // "VEVT"
constexpr std::uint32_t kHandleMagic = 0x48455654;

struct EventBlock
{
    std::atomic<std::uint32_t> magic;
    std::atomic<std::uint32_t> signalled;
    std::atomic<std::uint32_t> manualReset;
    std::atomic<std::int32_t> creatorPid;
    std::atomic<std::uint64_t> creatorStart; // the creator's start time
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the event block is shared between processes");

// One block as this process maps it.
struct Mapping
{
    std::string path;
    dev_t device;
    ino_t inode;
    EventBlock* block;
    int handles;
};

struct EventHandle
{
    std::uint32_t magic;
    EventBlock* block;
    Mapping* mapping; // null for an unnamed event
    int ownedSlot;    // slot of the name this handle removes, or -1
};

// Names this process created, for removal from a signal handler.
struct OwnedName
{
    std::atomic<bool> used;
    char path[PATH_MAX];
};
constexpr int kOwnedSlots = 16;
OwnedName g_owned[kOwnedSlots];

std::mutex g_lock; // guards g_mappings and the directory
std::vector<Mapping*> g_mappings;

bool IsPrivateTo(const struct stat& info, mode_t type)
{
    return (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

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

// The directory of the event files; empty when there is none to be had.
// Every process of the user walks the same list, so all find the same one;
// a name in a shared directory that another user has taken (or opened to
// others) is passed over for the next.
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

// FindEventDirectory, looked up again when the variables it reads change,
// when the one found is no longer private, or when fresh (a directory may
// have been removed).
std::string EventDirectory(bool fresh = false)
{
    static std::string found;
    static std::string foundFor;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* home = std::getenv("HOME");
    const std::string key = std::string(runtime ? runtime : "") + '\n' + (home ? home : "");
    if (fresh || found.empty() || key != foundFor || !IsPrivateDirectory(found))
    {
        found = FindEventDirectory();
        foundFor = key;
    }
    return found;
}

std::string PidNamespace()
{
    struct stat info;
    return ::stat("/proc/self/ns/pid", &info) == 0 ? std::to_string(info.st_ino) : "0";
}

// The event's file: the directory, the pid namespace, the name without its
// object namespace prefix. Empty when there is no usable directory.
std::string EventPath(const char* name, bool fresh = false)
{
    std::string plain = name;
    for (const char* prefix : {"Local\\", "Global\\"})
    {
        const std::size_t length = std::strlen(prefix);
        if (plain.compare(0, length, prefix) == 0)
        {
            plain.erase(0, length);
            break;
        }
    }
    const std::string directory = EventDirectory(fresh);
    if (directory.empty())
    {
        return std::string();
    }
    static const std::string ns = PidNamespace();
    std::string result = directory + "/vudav_event." + ns + ".";
    for (char c : plain)
    {
        result += (c == '/' || c == '\\') ? '_' : c;
    }
    return result;
}

// Start time of a process in clock ticks after boot, 0 when unknown.
std::uint64_t StartTime(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr)
    {
        return 0;
    }
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // Field 22; the command name in field 2 may hold blanks, so count from
    // its closing parenthesis (field 3 follows it).
    const char* p = std::strrchr(text, ')');
    for (int field = 2; p != nullptr && field < 22; ++field)
    {
        p = std::strchr(p + 1, ' ');
    }
    return p == nullptr ? 0 : std::strtoull(p + 1, nullptr, 10);
}

std::uint64_t OwnStartTime()
{
    static const std::uint64_t start = StartTime(::getpid());
    return start;
}

// True when the process that created the block no longer exists: no such
// process, or one that started at another time under the same pid.
bool CreatorIsGone(const EventBlock* block)
{
    const pid_t creator = block->creatorPid.load(std::memory_order_relaxed);
    const std::uint64_t recorded = block->creatorStart.load(std::memory_order_relaxed);
    if (creator <= 0)
    {
        return true;
    }
    if (creator == ::getpid())
    {
        return recorded != OwnStartTime();
    }
    if (::kill(creator, 0) != 0 && errno == ESRCH)
    {
        return true;
    }
    const std::uint64_t start = StartTime(creator);
    return recorded != 0 && start != 0 && start != recorded;
}

void MarkCreator(EventBlock* block, BOOL manualReset, BOOL initialState)
{
    block->manualReset.store(manualReset ? 1 : 0, std::memory_order_relaxed);
    block->signalled.store(initialState ? 1 : 0, std::memory_order_relaxed);
    block->creatorPid.store(static_cast<std::int32_t>(::getpid()), std::memory_order_relaxed);
    block->creatorStart.store(OwnStartTime(), std::memory_order_relaxed);
    block->magic.store(kBlockMagic, std::memory_order_release);
}

EventBlock* MapBlock(int fd)
{
    void* address = ::mmap(nullptr, sizeof(EventBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<EventBlock*>(address);
}

Mapping* FindMapping(const struct stat& info)
{
    for (Mapping* m : g_mappings)
    {
        if (m->device == info.st_dev && m->inode == info.st_ino)
        {
            return m;
        }
    }
    return nullptr;
}

// Adds a mapping of block; null (and the block unmapped) without memory.
Mapping* AddMapping(const std::string& path, const struct stat& info, EventBlock* block)
{
    Mapping* mapping = nullptr;
    try
    {
        mapping = new Mapping{path, info.st_dev, info.st_ino, block, 0};
        g_mappings.push_back(mapping);
        return mapping;
    }
    catch (const std::exception&)
    {
        delete mapping;
        ::munmap(block, sizeof(EventBlock));
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Unmaps mapping when no handle uses it.
void DropIfUnused(Mapping* mapping)
{
    if (mapping->handles > 0)
    {
        return;
    }
    for (auto it = g_mappings.begin(); it != g_mappings.end(); ++it)
    {
        if (*it == mapping)
        {
            g_mappings.erase(it);
            break;
        }
    }
    ::munmap(mapping->block, sizeof(EventBlock));
    delete mapping;
}

int ClaimOwnedSlot(const std::string& path)
{
    if (path.size() >= PATH_MAX)
    {
        return -1;
    }
    for (int i = 0; i < kOwnedSlots; ++i)
    {
        if (!g_owned[i].used.load())
        {
            std::memcpy(g_owned[i].path, path.c_str(), path.size() + 1);
            g_owned[i].used.store(true);
            return i;
        }
    }
    return -1;
}

// A new handle on mapping; owner: the handle removes the name.
HANDLE MakeHandle(Mapping* mapping, bool owner)
{
    auto* handle = new (std::nothrow) EventHandle{kHandleMagic, mapping->block, mapping, -1};
    if (handle == nullptr)
    {
        DropIfUnused(mapping);
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ++mapping->handles;
    if (owner)
    {
        handle->ownedSlot = ClaimOwnedSlot(mapping->path);
    }
    return handle;
}

// The mapping of the block that path names, mapped now if need be; null
// with the last error set when there is none or it is not this user's.
Mapping* OpenExisting(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
    {
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!IsPrivateTo(info, S_IFREG))
    {
        vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (Mapping* known = FindMapping(info))
    {
        return known;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        vudav_platform::SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    EventBlock* block = nullptr;
    if (::fstat(fd, &info) != 0 || !IsPrivateTo(info, S_IFREG))
    {
        vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
    }
    else if (info.st_size < static_cast<off_t>(sizeof(EventBlock)) ||
             (block = MapBlock(fd)) == nullptr)
    {
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
    }
    ::close(fd);
    if (block == nullptr)
    {
        return nullptr;
    }
    return AddMapping(path, info, block);
}

// Writes a complete block under a temporary name and links it as path, so
// no process ever finds a half-made block. False (errno EEXIST) when path
// exists; the last error is set on other failures.
bool PublishNewBlock(const std::string& path, BOOL manualReset, BOOL initialState, bool& failed)
{
    std::string temporary = path + ".new-XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    failed = true;
    if (fd < 0)
    {
        vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    EventBlock* block = nullptr;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
        ::ftruncate(fd, static_cast<off_t>(sizeof(EventBlock))) == 0)
    {
        block = MapBlock(fd);
    }
    ::close(fd);
    if (block == nullptr)
    {
        ::unlink(name.data());
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    MarkCreator(block, manualReset, initialState);
    const bool linked = ::link(name.data(), path.c_str()) == 0;
    const int error = errno;
    ::unlink(name.data());
    ::munmap(block, sizeof(EventBlock));
    if (!linked)
    {
        failed = error != EEXIST;
        if (failed)
        {
            vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
        }
        return false;
    }
    failed = false;
    return true;
}

// Takes over the block of a creator that has died, under a lock on its
// file so that of two processes doing so at once only one succeeds. True
// when this process is now its creator.
bool TakeOver(const std::string& path, const Mapping& mapping, BOOL manualReset, BOOL initialState)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    bool taken = false;
    struct stat info;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_ino == mapping.inode &&
        info.st_dev == mapping.device && CreatorIsGone(mapping.block))
    {
        MarkCreator(mapping.block, manualReset, initialState);
        taken = true;
    }
    ::close(fd); // and the lock
    return taken;
}

// Keeps signals waiting while a name is made or taken and recorded, so that
// a handler that ends the process finds it in g_owned, and no temporary
// block is left behind.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &m_previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous;
};

EventHandle* AsEvent(HANDLE handle)
{
    auto* event = static_cast<EventHandle*>(handle);
    if (event == nullptr || event->magic != kHandleMagic)
    {
        vudav_platform::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return event;
}

// One attempt at consuming or observing the signal.
bool TryWait(EventBlock* block)
{
    if (block->manualReset.load(std::memory_order_relaxed) != 0)
    {
        return block->signalled.load(std::memory_order_acquire) != 0;
    }
    std::uint32_t expected = 1;
    return block->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

BOOL StoreSignal(HANDLE handle, std::uint32_t signalled)
{
    EventHandle* event = AsEvent(handle);
    if (event == nullptr)
    {
        return FALSE;
    }
    event->block->signalled.store(signalled, std::memory_order_release);
    return TRUE;
}

HANDLE CreateUnnamed(BOOL manualReset, BOOL initialState)
{
    // Unnamed events live in this process only.
    auto* block = new (std::nothrow) EventBlock{};
    if (block == nullptr)
    {
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->manualReset = manualReset ? 1 : 0;
    block->signalled = initialState ? 1 : 0;
    block->magic = kBlockMagic;
    auto* handle = new (std::nothrow) EventHandle{kHandleMagic, block, nullptr, -1};
    if (handle == nullptr)
    {
        delete block;
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}
} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name == nullptr || *name == '\0')
    {
        return CreateUnnamed(manualReset, initialState);
    }
    const SignalsHeld held;
    const std::lock_guard<std::mutex> guard(g_lock);
    std::string path = EventPath(name);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (attempt == 1 || path.empty())
        {
            path = EventPath(name, true);
        }
        if (path.empty())
        {
            break;
        }
        bool failed = false;
        if (PublishNewBlock(path, manualReset, initialState, failed))
        {
            Mapping* mapping = OpenExisting(path);
            HANDLE handle = mapping == nullptr ? nullptr : MakeHandle(mapping, true);
            if (handle != nullptr)
            {
                vudav_platform::SetLastError(ERROR_SUCCESS);
            }
            return handle;
        }
        if (failed)
        {
            if (attempt == 0)
            {
                continue; // perhaps a directory since removed
            }
            return nullptr;
        }
        Mapping* mapping = OpenExisting(path);
        if (mapping == nullptr)
        {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
            {
                continue; // removed meanwhile: create it again
            }
            return nullptr;
        }
        // Left behind by a process that died without closing it (perhaps
        // one that had our pid): take it over as its creator.
        const bool owner = mapping->block->magic.load(std::memory_order_acquire) != kBlockMagic ||
                           CreatorIsGone(mapping->block);
        if (owner && !TakeOver(path, *mapping, manualReset, initialState))
        {
            DropIfUnused(mapping);
            continue;
        }
        // As on Windows, an existing event of that name is opened as it is.
        HANDLE handle = MakeHandle(mapping, owner);
        if (handle != nullptr)
        {
            vudav_platform::SetLastError(owner ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
        }
        return handle;
    }
    vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    if (name == nullptr || *name == '\0')
    {
        vudav_platform::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::lock_guard<std::mutex> guard(g_lock);
    const std::string path = EventPath(name);
    if (path.empty())
    {
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Mapping* mapping = OpenExisting(path);
    if (mapping == nullptr)
    {
        return nullptr;
    }
    if (mapping->block->magic.load(std::memory_order_acquire) != kBlockMagic)
    {
        DropIfUnused(mapping);
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return MakeHandle(mapping, false);
}

BOOL SetEvent(HANDLE handle)
{
    return StoreSignal(handle, 1);
}

BOOL ResetEvent(HANDLE handle)
{
    return StoreSignal(handle, 0);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    EventHandle* event = AsEvent(handle);
    if (event == nullptr)
    {
        return WAIT_FAILED;
    }
    // Shared memory has no wake-up of its own: poll once a millisecond until
    // the signal comes or the time is up.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        if (TryWait(event->block))
        {
            return WAIT_OBJECT_0;
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
        {
            return WAIT_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BOOL CloseHandle(HANDLE handle)
{
    EventHandle* event = AsEvent(handle);
    if (event == nullptr)
    {
        return FALSE;
    }
    event->magic = 0;
    if (event->mapping == nullptr)
    {
        delete event->block;
        delete event;
        return TRUE;
    }
    const SignalsHeld held;
    const std::lock_guard<std::mutex> guard(g_lock);
    Mapping* mapping = event->mapping;
    if (event->ownedSlot >= 0)
    {
        g_owned[event->ownedSlot].used.store(false);
        // Only the name of this very block: never one made since.
        struct stat info;
        if (::lstat(mapping->path.c_str(), &info) == 0 && info.st_ino == mapping->inode &&
            info.st_dev == mapping->device)
        {
            ::unlink(mapping->path.c_str());
        }
    }
    --mapping->handles;
    DropIfUnused(mapping);
    delete event;
    return TRUE;
}

void UnlinkOwnedEventNames(void)
{
    for (OwnedName& owned : g_owned)
    {
        if (owned.used.load())
        {
            ::unlink(owned.path);
        }
    }
}
