// The stand-in bitmap library: rows in one zero-filled heap block, objects in
// GlobalAlloc blocks.
#include "BitmapBuffer.h"

#include "LargeBlockPages.h"
#include "PlatformCalls.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
std::atomic<unsigned> g_prefaultThreads{0};
std::atomic<bool> g_leaveLargeRows{false};
thread_local unsigned t_faultOnFirstWrite = 0;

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
    if (size >= kLargeBlockFrom)
    {
        PrepareLargeBlock(static_cast<unsigned char*>(rows), static_cast<std::size_t>(size),
                          t_faultOnFirstWrite == 0 ? g_prefaultThreads.load() : 0);
    }
    return static_cast<unsigned char*>(rows);
}
} // namespace

BitmapBuffer::BitmapBuffer(unsigned int width_, unsigned int height_, unsigned int bytesPerRow_,
                           ImageFormat format_, int aux_, int, const kav_palette*, bool)
    : width(width_), height(height_), bytesPerRow(bytesPerRow_), format(format_), aux(aux_),
      m_rows(AllocateRows(width_, height_, bytesPerRow_, format_)), m_lockedBlocks(0)
{
    // Reached only once the rows exist; the destructor does not run after a failed construction,
    // so the count stays balanced.
    ++g_liveBuffers;
}

BitmapBuffer::~BitmapBuffer()
{
    if (!g_leaveLargeRows || std::uint64_t{height} * bytesPerRow < kLargeBlockFrom)
    {
        std::free(m_rows);
    }
    --g_liveBuffers;
}

void* BitmapBuffer::operator new(std::size_t size)
{
    void* block = GlobalAlloc(GPTR, size);
    if (block == nullptr)
    {
        // An operator new that may throw must not return null, or the constructor would run on it.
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
    // Subtracting avoids wraparound: with height 10, firstRow 8 and rowCount 4294967295 a sum
    // would wrap to 7 and pass, while here the count is compared with 2 and refused.
    if (firstRow > height || rowCount > height - firstRow)
    {
        throw std::out_of_range("BitmapBuffer::Lock: rows " + std::to_string(firstRow) + "+" +
                                std::to_string(rowCount) + " outside a bitmap of " +
                                std::to_string(height) + " rows");
    }
    // The observer runs before the count goes up, so it sees LockedBlocks without this lock, and
    // if it throws nothing stays counted.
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
    // The casts choose the const overload; without them this method would call itself forever.
    static_cast<const BitmapBuffer*>(this)->Unlock(static_cast<const unsigned char*>(rows));
}

void BitmapBuffer::Unlock(const unsigned char*) const
{
    // The row address is not used; the count stops at 0 so that an extra Unlock cannot wrap it to
    // 4294967295.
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
    // Affects later allocations only; a block of exactly this size still passes.
    g_rowBytesLimit = bytes;
}

void BitmapBuffer::LeaveLargeRowsToExit()
{
    g_leaveLargeRows = true;
}

void BitmapBuffer::SetPrefaultThreads(unsigned threads)
{
    g_prefaultThreads = threads;
}

BitmapBuffer::FaultPagesOnFirstWrite::FaultPagesOnFirstWrite()
{
    ++t_faultOnFirstWrite;
}

BitmapBuffer::FaultPagesOnFirstWrite::~FaultPagesOnFirstWrite()
{
    --t_faultOnFirstWrite;
}
