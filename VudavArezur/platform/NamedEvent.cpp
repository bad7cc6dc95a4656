// Named events off Windows.
//
// Each named event is a small block of POSIX shared memory holding its
// signalled flag and its kind (manual or auto reset), so any process of the
// same user can open and signal it by name, as with Windows' kernel events.
// The block is created with mode 0600 and opened only when the calling user
// owns it and nobody else may touch it. The "Local\" and "Global\" prefixes
// of Windows' object namespaces map to one per-machine, per-user name. The
// creating handle removes the name when it is closed; handles opened by other
// processes keep working on the block until they close.
#include "PlatformCalls.h"

#include "LastError.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the event block is shared between processes");

struct EventHandle
{
    std::uint32_t magic;
    EventBlock* block;
    bool ownsName;
    std::string shmName;
};

std::string SharedMemoryName(const char* name)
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
    std::string result = "/vudav_event." + std::to_string(::geteuid()) + ".";
    for (char c : plain)
    {
        result += (c == '/' || c == '\\') ? '_' : c;
    }
    return result;
}

bool IsPrivateToUser(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

EventBlock* MapBlock(int fd)
{
    void* address = ::mmap(nullptr, sizeof(EventBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<EventBlock*>(address);
}

HANDLE MakeHandle(EventBlock* block, bool ownsName, std::string shmName)
{
    auto* handle =
        new (std::nothrow) EventHandle{kHandleMagic, block, ownsName, std::move(shmName)};
    if (handle == nullptr)
    {
        ::munmap(block, sizeof(EventBlock));
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

// Opens an existing, fully initialised block of this user; nullptr otherwise.
EventBlock* OpenExisting(const std::string& shmName)
{
    const int fd = ::shm_open(shmName.c_str(), O_RDWR, 0);
    if (fd < 0)
    {
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    struct stat info;
    EventBlock* block = nullptr;
    if (!IsPrivateToUser(fd))
    {
        vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
    }
    else if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(EventBlock)))
    {
        vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
    }
    else
    {
        block = MapBlock(fd);
        if (block != nullptr && block->magic.load(std::memory_order_acquire) != kBlockMagic)
        {
            ::munmap(block, sizeof(EventBlock));
            block = nullptr;
            vudav_platform::SetLastError(ERROR_FILE_NOT_FOUND);
        }
    }
    ::close(fd);
    return block;
}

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
// True when the process that created the block no longer exists.
bool CreatorIsGone(EventBlock* block)
{
    const pid_t creator = block->creatorPid.load(std::memory_order_relaxed);
    return creator > 0 && creator != ::getpid() && ::kill(creator, 0) != 0 && errno == ESRCH;
}

// Sets up a block just created as fd and returns its owning handle.
HANDLE CreateBlock(int fd, const std::string& shmName, BOOL manualReset, BOOL initialState)
{
    EventBlock* block = nullptr;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
        ::ftruncate(fd, static_cast<off_t>(sizeof(EventBlock))) == 0)
    {
        block = MapBlock(fd);
    }
    ::close(fd);
    if (block == nullptr)
    {
        ::shm_unlink(shmName.c_str());
        vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->manualReset.store(manualReset ? 1 : 0, std::memory_order_relaxed);
    block->signalled.store(initialState ? 1 : 0, std::memory_order_relaxed);
    block->creatorPid.store(static_cast<std::int32_t>(::getpid()), std::memory_order_relaxed);
    block->magic.store(kBlockMagic, std::memory_order_release);
    HANDLE handle = MakeHandle(block, true, shmName);
    if (handle == nullptr)
    {
        ::shm_unlink(shmName.c_str());
        return nullptr;
    }
    vudav_platform::SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name == nullptr || *name == '\0')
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
        auto* handle = new (std::nothrow) EventHandle{kHandleMagic, block, false, std::string()};
        if (handle == nullptr)
        {
            delete block;
            vudav_platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
        return handle;
    }

    const std::string shmName = SharedMemoryName(name);
    for (int attempt = 0;; ++attempt)
    {
        const int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd >= 0)
        {
            return CreateBlock(fd, shmName, manualReset, initialState);
        }
        if (errno != EEXIST)
        {
            vudav_platform::SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        EventBlock* block = OpenExisting(shmName);
        if (block == nullptr)
        {
            return nullptr;
        }
        if (attempt == 0 && CreatorIsGone(block))
        {
            // Left behind by a process that died without closing it (and
            // perhaps had our pid): take the name over.
            ::munmap(block, sizeof(EventBlock));
            ::shm_unlink(shmName.c_str());
            continue;
        }
        // As on Windows, an existing event of that name is opened as it is.
        HANDLE handle = MakeHandle(block, false, shmName);
        if (handle != nullptr)
        {
            vudav_platform::SetLastError(ERROR_ALREADY_EXISTS);
        }
        return handle;
    }
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    if (name == nullptr || *name == '\0')
    {
        vudav_platform::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string shmName = SharedMemoryName(name);
    EventBlock* block = OpenExisting(shmName);
    return block == nullptr ? nullptr : MakeHandle(block, false, shmName);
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
    if (event->shmName.empty())
    {
        delete event->block;
    }
    else
    {
        ::munmap(event->block, sizeof(EventBlock));
        if (event->ownsName)
        {
            ::shm_unlink(event->shmName.c_str());
        }
    }
    delete event;
    return TRUE;
}
