// The engine's bitmap buffer: a block of rows of one pixel format.
//
// The five public members width, height, bytesPerRow, format and aux are
// consecutive 32-bit values in this order; plug-ins read them directly and
// reach the rows only through Lock and Unlock. Objects live in fixed,
// zero-filled blocks from GlobalAlloc and go back through GlobalFree.
#pragma once

#include "VudavExport.h"

#include <cstddef>
#include <cstdint>

// Pixel formats of the bitmap library, a 32-bit enumeration. Values outside
// 0..10 may still be passed around; the library refuses to build them.
enum ImageFormat : std::int32_t
{
    IMAGE_FORMAT_NONE = -1,
    IMAGE_FORMAT_XRGB32 = 0,
    IMAGE_FORMAT_BGRX32 = 1,
    IMAGE_FORMAT_XBRG32 = 2,
    IMAGE_FORMAT_RGB24 = 3,
    IMAGE_FORMAT_RGB24_ALT = 4,
    IMAGE_FORMAT_GRAY8 = 5,
    IMAGE_FORMAT_MONO1 = 6,
    IMAGE_FORMAT_OPAQUE = 7,
    IMAGE_FORMAT_INDEX8 = 8,
    IMAGE_FORMAT_ARGB32 = 9,
    IMAGE_FORMAT_RGB16 = 10,
};

// Bits per pixel of a format; 0 for format 7 and every unknown value.
constexpr std::uint32_t ImageFormatBitsPerPixel(ImageFormat format)
{
    switch (format)
    {
    case IMAGE_FORMAT_XRGB32:
    case IMAGE_FORMAT_BGRX32:
    case IMAGE_FORMAT_XBRG32:
    case IMAGE_FORMAT_ARGB32:
        return 32;
    case IMAGE_FORMAT_RGB24:
    case IMAGE_FORMAT_RGB24_ALT:
        return 24;
    case IMAGE_FORMAT_GRAY8:
    case IMAGE_FORMAT_INDEX8:
        return 8;
    case IMAGE_FORMAT_MONO1:
        return 1;
    case IMAGE_FORMAT_RGB16:
        return 16;
    default:
        return 0;
    }
}

constexpr bool ImageFormatIsKnown(ImageFormat format)
{
    return format >= IMAGE_FORMAT_XRGB32 && format <= IMAGE_FORMAT_RGB16;
}

struct kav_palette;

class VUDAV_BITMAP_API BitmapBuffer
{
public:
    // Rows of bytesPerRow bytes, zero-filled. Throws std::invalid_argument for
    // an unknown format or a bytesPerRow shorter than a row's pixels, and
    // std::length_error or std::bad_alloc when the rows cannot be held.
    BitmapBuffer(unsigned int width, unsigned int height, unsigned int bytesPerRow,
                 ImageFormat format, int aux, int reserved, const kav_palette* palette, bool flag);
    ~BitmapBuffer();

    BitmapBuffer(const BitmapBuffer&) = delete;
    BitmapBuffer& operator=(const BitmapBuffer&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new[](std::size_t) = delete;
    static void operator delete[](void*) = delete;

    // Address of row firstRow; the rowCount rows from there lie bytesPerRow
    // apart. rowCount may be 0 with firstRow == height. A range outside the
    // buffer throws std::out_of_range.
    unsigned char* Lock(unsigned int firstRow, unsigned int rowCount);
    const unsigned char* Lock(unsigned int firstRow, unsigned int rowCount) const;
    void Unlock(unsigned char* rows);
    void Unlock(const unsigned char* rows) const;

    unsigned int width;
    unsigned int height;
    unsigned int bytesPerRow;
    ImageFormat format;
    int aux;

    // Blocks locked now (0 when every Lock has met its Unlock).
    unsigned int LockedBlocks() const { return m_lockedBlocks; }

    // Called on every Lock with the buffer and the row range, for tools and
    // tests that watch how a bitmap is walked. Null by default.
    using LockObserver = void (*)(const BitmapBuffer* buffer, unsigned int firstRow,
                                  unsigned int rowCount);
    static void SetLockObserver(LockObserver observer);

    // Buffers constructed and not yet destroyed, for leak tests.
    static unsigned long LiveBuffers();

    // Largest block of rows the library will allocate; a larger one throws
    // std::bad_alloc as an exhausted heap would. For tests of that failure;
    // unlimited by default.
    static void SetRowBytesLimit(std::uint64_t bytes);

    // Threads that fault in the pages of a large block of rows (32 MiB and
    // more) when it is made, so that the system's work of clearing
    // fresh pages is shared among cores instead of falling on the one
    // thread that first writes the rows. 0 or 1 (the default): the pages
    // fault in at their first write. Bitmaps made while a
    // FaultPagesOnFirstWrite lives on the same thread are not prefaulted.
    static void SetPrefaultThreads(unsigned threads);

    // From now on the rows of large bitmaps (32 MiB and more) are not freed
    // when their bitmaps are destroyed, but left to the system with the
    // rest of the process's memory: for a process about to exit whose
    // memory the system takes back after it has gone (freeing 72 MiB of
    // small pages one by one takes some 5 ms). Not to be undone.
    static void LeaveLargeRowsToExit();

    // For bitmaps whose rows are written only as far as some data goes (a
    // decoder's, which a cut file fills in part): while one of these lives,
    // the bitmaps this thread makes take memory only for the rows written.
    class VUDAV_BITMAP_API FaultPagesOnFirstWrite
    {
    public:
        FaultPagesOnFirstWrite();
        ~FaultPagesOnFirstWrite();
        FaultPagesOnFirstWrite(const FaultPagesOnFirstWrite&) = delete;
        FaultPagesOnFirstWrite& operator=(const FaultPagesOnFirstWrite&) = delete;
    };

private:
    const unsigned char* LockedRows(unsigned int firstRow, unsigned int rowCount) const;

    unsigned char* m_rows;
    mutable unsigned int m_lockedBlocks;
};
