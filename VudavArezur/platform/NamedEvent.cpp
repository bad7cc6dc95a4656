// Named events off Windows.
//
// Each named event is a small shared block, a file mapped by every process
// that opens it, holding its signalled flag and its kind (manual or auto
// reset), so any process of the same user can open and signal it by name,
// as with Windows' kernel events. The files live in a directory only the
// user can write (EventDirectory.h). A block is mode 0600 and opened only
// when the calling user owns it and nobody else may touch it. The "Local\"
// and "Global\" prefixes of Windows' object namespaces map to one name per
// pid namespace. The creating handle removes the name when it is closed;
// handles opened by other processes keep working on the block until they
// close. A block whose creator has died is taken over by the next creator.
//
// A process maps each block once and counts its handles. It remembers what
// its last opens found, a block or no such name, for as long as nothing in
// the directory changes (the directory's generation stays), so opening the
// same name again costs one query of the directory's watch.
#include "PlatformCalls.h"

#include "EventDirectory.h"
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
#include <optional>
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
    int remembered; // lookups that keep it mapped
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

std::mutex g_lock; // guards g_mappings, g_lookups and the directory
std::vector<Mapping*> g_mappings;

// What an open found under a name: its block, or null for no such name.
struct Lookup
{
    std::string file;
    Mapping* mapping;
};
constexpr std::size_t kLookups = 8;
Lookup g_lookups[kLookups];
std::size_t g_nextLookup = 0;
std::uint64_t g_lookupGeneration = 0;

using vudav_platform::IsPrivateTo;

vudav_platform::EventDirectory g_directory; // guarded by g_lock

void ForgetDirectoryInChild()
{
    g_directory.ForgetAfterFork();
}
const int g_forkHandler = ::pthread_atfork(nullptr, nullptr, &ForgetDirectoryInChild);

std::string PidNamespace()
{
    struct stat info;
    return ::stat("/proc/self/ns/pid", &info) == 0 ? std::to_string(info.st_ino) : "0";
}

// The event's file name in the directory: the pid namespace and the name
// without its object namespace prefix. False when that is too long a name.
constexpr std::size_t kFileNameSize = NAME_MAX + 1;
bool EventFileName(const char* name, char (&file)[kFileNameSize])
{
    for (const char* prefix : {"Local\\", "Global\\"})
    {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) == 0)
        {
            name += length;
            break;
        }
    }
    static const std::string head = "vudav_event." + PidNamespace() + ".";
    if (head.size() >= sizeof file)
    {
        return false;
    }
    std::memcpy(file, head.data(), head.size());
    std::size_t at = head.size();
    for (; *name != '\0' && at < sizeof file; ++name, ++at)
    {
        file[at] = (*name == '/' || *name == '\\') ? '_' : *name;
    }
    if (at >= sizeof file)
    {
        return false;
    }
    file[at] = '\0';
    return true;
}

std::string EventPath(const char* file)
{
    return g_directory.Path() + "/" + file;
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

// True for a block created under this process's pid by another process
// (one that started at another time).
bool LeftByEarlierLifeOfThisPid(const EventBlock* block)
{
    return block->creatorPid.load(std::memory_order_relaxed) == ::getpid() &&
           block->creatorStart.load(std::memory_order_relaxed) != OwnStartTime();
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

// Adds a mapping of block, the file's in the directory; null (and the block
// unmapped) without memory.
Mapping* AddMapping(const char* file, const struct stat& info, EventBlock* block)
{
    Mapping* mapping = nullptr;
    try
    {
        mapping = new Mapping{EventPath(file), info.st_dev, info.st_ino, block, 0, 0};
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

// Unmaps mapping when no handle uses it and no lookup remembers it.
void DropIfUnused(Mapping* mapping)
{
    if (mapping->handles > 0 || mapping->remembered > 0)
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

// The mapping of the block of file in the directory, mapped now if need
// be; null with the last error set when there is none or it is not this
// user's, and absent set when there is no such name.
Mapping* OpenExisting(const char* file, bool& absent)
{
    const int directory = g_directory.Descriptor();
    struct stat info;
    absent = false;
    if (::fstatat(directory, file, &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        absent = errno == ENOENT;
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
    const int fd = ::openat(directory, file, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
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
    return AddMapping(file, info, block);
}

// Lets go of every remembered lookup.
void ForgetLookups()
{
    for (Lookup& lookup : g_lookups)
    {
        Mapping* mapping = lookup.mapping;
        lookup.file.clear();
        lookup.mapping = nullptr;
        if (mapping != nullptr)
        {
            --mapping->remembered;
            DropIfUnused(mapping);
        }
    }
}

// The remembered lookup of file, if the directory has not changed since.
const Lookup* FindLookup(const char* file)
{
    if (g_lookupGeneration != g_directory.Generation())
    {
        ForgetLookups();
        g_lookupGeneration = g_directory.Generation();
        return nullptr;
    }
    for (const Lookup& lookup : g_lookups)
    {
        if (!lookup.file.empty() && lookup.file == file)
        {
            return &lookup;
        }
    }
    return nullptr;
}

// Remembers what file names: mapping, or nothing when null. Without memory
// it is simply not remembered.
void RememberLookup(const char* file, Mapping* mapping)
{
    Lookup& lookup = g_lookups[g_nextLookup];
    g_nextLookup = (g_nextLookup + 1) % kLookups;
    Mapping* replaced = lookup.mapping;
    lookup.mapping = nullptr;
    try
    {
        lookup.file = file;
    }
    catch (const std::exception&)
    {
        lookup.file.clear();
    }
    if (!lookup.file.empty())
    {
        lookup.mapping = mapping;
        if (mapping != nullptr)
        {
            ++mapping->remembered;
        }
    }
    if (replaced != nullptr)
    {
        --replaced->remembered;
        DropIfUnused(replaced);
    }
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
    char file[kFileNameSize];
    if (!EventFileName(name, file))
    {
        vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ForgetLookups(); // whatever happens, the name may change
    bool usable = g_directory.Update();
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (attempt == 1 || !usable)
        {
            usable = g_directory.Update(true);
        }
        if (!usable)
        {
            break;
        }
        const std::string path = EventPath(file);
        bool failed = false;
        bool absent = false;
        if (PublishNewBlock(path, manualReset, initialState, failed))
        {
            Mapping* mapping = OpenExisting(file, absent);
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
        Mapping* mapping = OpenExisting(file, absent);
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
    char file[kFileNameSize];
    if (!EventFileName(name, file) || !g_directory.Update())
    {
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Mapping* mapping = nullptr;
    if (const Lookup* known = FindLookup(file))
    {
        mapping = known->mapping;
        if (mapping == nullptr)
        {
            vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    }
    else
    {
        bool absent = false;
        mapping = OpenExisting(file, absent);
        if (mapping != nullptr || absent)
        {
            RememberLookup(file, mapping);
        }
        if (mapping == nullptr)
        {
            return nullptr;
        }
    }
    // A block that an earlier process with this pid created and left behind
    // (killed before it could remove it) is no event of this process's: its
    // names hold the pid, so this process would otherwise find a signal
    // meant for another, as a plug-in does that opens its cancel event.
    if (mapping->block->magic.load(std::memory_order_acquire) != kBlockMagic ||
        LeftByEarlierLifeOfThisPid(mapping->block))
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
    // Only the creator's handle has a name to remove.
    std::optional<SignalsHeld> held;
    if (event->ownedSlot >= 0)
    {
        held.emplace();
    }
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
        ForgetLookups();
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
