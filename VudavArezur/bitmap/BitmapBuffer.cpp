// The stand-in bitmap library: rows in one zero-filled heap block, objects in
// GlobalAlloc blocks.
#include "BitmapBuffer.h"

#include "PlatformCalls.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace
{
#if defined(__linux__)
// Blocks this large come from calloc as fresh zero mappings; asking for huge
// pages on the 2 MiB-aligned part of such a block turns the some 18,000
// first-touch faults of a 24 MP bitmap into about 35.
constexpr std::size_t kHugePageFrom = std::size_t{32} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::atomic<unsigned> g_prefaultThreads{0};
thread_local unsigned t_faultOnFirstWrite = 0;

// Faults a block's pages in now, from several threads. A fresh huge page
// costs the kernel a 2 MiB clear, and on a machine whose free memory was
// handed back to a hypervisor or must first be compacted, much more: the
// one thread that would touch the block first (a decoder filling its rows)
// waited for every one of them in turn. Shared among the cores the process
// may use, that wait shrinks and no longer falls on a single thread.
void PopulateInParallel(unsigned char* block, std::size_t size)
{
    // block and size are whole huge pages.
#if defined(MADV_POPULATE_WRITE)
    constexpr std::size_t kPartFrom = std::size_t{16} << 20;
    constexpr unsigned kMostThreads = 8;
    const auto bySize =
        static_cast<unsigned>(std::min<std::size_t>(size / kPartFrom, kMostThreads));
    const unsigned threads = t_faultOnFirstWrite == 0 ? g_prefaultThreads.load() : 0;
    const unsigned parts = std::min(threads, bySize);
    if (parts < 2)
    {
        return; // one thread would only move the same wait earlier
    }
    const std::size_t part = (size / parts + kHugePage - 1) & ~(kHugePage - 1);
    const auto populate = [block, size, part](unsigned index)
    {
        const std::size_t from = index * part;
        if (from < size)
        {
            // Where the kernel cannot (before Linux 5.14), the first writes
            // fault the pages in as before.
            madvise(block + from, std::min(part, size - from), MADV_POPULATE_WRITE);
        }
    };
    std::vector<std::thread> helpers;
    unsigned index = 1;
    try
    {
        for (; index < parts; ++index)
        {
            helpers.emplace_back(populate, index);
        }
    }
    catch (const std::system_error&)
    {
        // No more threads: this one does the rest.
    }
    for (unsigned rest = index; rest < parts; ++rest)
    {
        populate(rest);
    }
    populate(0);
    for (std::thread& helper : helpers)
    {
        helper.join();
    }
#else
    (void)block;
    (void)size;
#endif
}

void AdviseHugePages(void* block, std::size_t size)
{
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (size >= kHugePageFrom && end > first)
    {
        // A hint; where the system has no huge pages nothing changes.
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
        PopulateInParallel(reinterpret_cast<unsigned char*>(first), end - first);
    }
}
#endif

BitmapBuffer::LockObserver g_lockObserver = nullptr;
std::atomic<unsigned long> g_liveBuffers{0};
std::atomic<std::uint64_t> g_rowBytesLimit{std::numeric_limits<std::uint64_t>::max()};

unsigned char* AllocateRows(unsigned int width, unsigned int height, unsigned int bytesPerRow,
                            ImageFormat format)
{
    if (!ImageFormatIsKnown(format))
    {
        throw std::invalid_argument("BitmapBuffer: unknown image format " +
                                    std::to_string(static_cast<int>(format)));
    }
    const std::uint64_t pixelBytes =
        (static_cast<std::uint64_t>(width) * ImageFormatBitsPerPixel(format) + 7) / 8;
    if (bytesPerRow < pixelBytes)
    {
        throw std::invalid_argument("BitmapBuffer: bytesPerRow " + std::to_string(bytesPerRow) +
                                    " is shorter than a row of " + std::to_string(pixelBytes) +
                                    " pixel bytes");
    }
    const std::uint64_t size = static_cast<std::uint64_t>(height) * bytesPerRow;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    {
        throw std::length_error("BitmapBuffer: rows too large");
    }
    if (size > g_rowBytesLimit.load())
    {
        throw std::bad_alloc();
    }
    void* rows = std::calloc(size == 0 ? 1 : static_cast<std::size_t>(size), 1);
    if (rows == nullptr)
    {
        throw std::bad_alloc();
    }
#if defined(__linux__)
    AdviseHugePages(rows, static_cast<std::size_t>(size));
#endif
    return static_cast<unsigned char*>(rows);
}
} // namespace

BitmapBuffer::BitmapBuffer(unsigned int width_, unsigned int height_, unsigned int bytesPerRow_,
                           ImageFormat format_, int aux_, int, const kav_palette*, bool)
    : width(width_), height(height_), bytesPerRow(bytesPerRow_), format(format_), aux(aux_),
      m_rows(AllocateRows(width_, height_, bytesPerRow_, format_)), m_lockedBlocks(0)
{
    ++g_liveBuffers;
}

BitmapBuffer::~BitmapBuffer()
{
    std::free(m_rows);
    --g_liveBuffers;
}

void* BitmapBuffer::operator new(std::size_t size)
{
    void* block = GlobalAlloc(GPTR, size);
    if (block == nullptr)
    {
        throw std::bad_alloc();
    }
    return block;
}

void BitmapBuffer::operator delete(void* block) noexcept
{
    if (block != nullptr)
    {
        GlobalFree(block);
    }
}

const unsigned char* BitmapBuffer::LockedRows(unsigned int firstRow, unsigned int rowCount) const
{
    if (firstRow > height || rowCount > height - firstRow)
    {
        throw std::out_of_range("BitmapBuffer::Lock: rows " + std::to_string(firstRow) + "+" +
                                std::to_string(rowCount) + " outside a bitmap of " +
                                std::to_string(height) + " rows");
    }
    if (g_lockObserver != nullptr)
    {
        g_lockObserver(this, firstRow, rowCount);
    }
    ++m_lockedBlocks;
    return m_rows + static_cast<std::size_t>(firstRow) * bytesPerRow;
}

unsigned char* BitmapBuffer::Lock(unsigned int firstRow, unsigned int rowCount)
{
    return const_cast<unsigned char*>(LockedRows(firstRow, rowCount));
}

const unsigned char* BitmapBuffer::Lock(unsigned int firstRow, unsigned int rowCount) const
{
    return LockedRows(firstRow, rowCount);
}

void BitmapBuffer::Unlock(unsigned char* rows)
{
    static_cast<const BitmapBuffer*>(this)->Unlock(static_cast<const unsigned char*>(rows));
}

void BitmapBuffer::Unlock(const unsigned char*) const
{
    if (m_lockedBlocks > 0)
    {
        --m_lockedBlocks;
    }
}

void BitmapBuffer::SetLockObserver(LockObserver observer)
{
    g_lockObserver = observer;
}

unsigned long BitmapBuffer::LiveBuffers()
{
    return g_liveBuffers.load();
}

void BitmapBuffer::SetRowBytesLimit(std::uint64_t bytes)
{
    g_rowBytesLimit = bytes;
}

void BitmapBuffer::SetPrefaultThreads(unsigned threads)
{
#if defined(__linux__)
    g_prefaultThreads = threads;
#else
    (void)threads;
#endif
}

BitmapBuffer::FaultPagesOnFirstWrite::FaultPagesOnFirstWrite()
{
#if defined(__linux__)
    ++t_faultOnFirstWrite;
#endif
}

BitmapBuffer::FaultPagesOnFirstWrite::~FaultPagesOnFirstWrite()
{
#if defined(__linux__)
    --t_faultOnFirstWrite;
#endif
}
