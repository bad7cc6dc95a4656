// BitmapBuffer: member layout, storage, geometry checks, Lock addresses.
#include "BitmapBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
// Reads the members as raw memory, with offsets counted from width, so whatever the object holds
// before width does not matter. The five values differ from one another, so two swapped members
// would show.
TEST(BitmapBufferTest, FivePublicMembersAreConsecutive32BitValues)
{
    BitmapBuffer bitmap(5, 3, 16, IMAGE_FORMAT_RGB24, -42, 0, nullptr, false);
    const auto* first = reinterpret_cast<const unsigned char*>(&bitmap.width);
    EXPECT_EQ(first + 4, reinterpret_cast<const unsigned char*>(&bitmap.height));
    EXPECT_EQ(first + 8, reinterpret_cast<const unsigned char*>(&bitmap.bytesPerRow));
    EXPECT_EQ(first + 12, reinterpret_cast<const unsigned char*>(&bitmap.format));
    EXPECT_EQ(first + 16, reinterpret_cast<const unsigned char*>(&bitmap.aux));
    const auto* words = reinterpret_cast<const std::int32_t*>(first);
    EXPECT_EQ(5, words[0]);
    EXPECT_EQ(3, words[1]);
    EXPECT_EQ(16, words[2]);
    // The format's stored value, 3 for RGB24.
    EXPECT_EQ(3, words[3]);
    EXPECT_EQ(-42, words[4]);
    static_assert(sizeof(ImageFormat) == 4, "32-bit format");
}

// Four rows of 16 bytes make a block of 64. Each Lock is paired with an Unlock, because the count
// of locked blocks is checked along the way.
TEST(BitmapBufferTest, RowsAreZeroFilledAndLockedByAddress)
{
    std::unique_ptr<BitmapBuffer> bitmap(
        new BitmapBuffer(5, 4, 16, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
    unsigned char* base = bitmap->Lock(0, 4);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(0, base[i]);
    }
    // Row 2, byte 5: offset 37 in the block, found again below through a lock that starts at row
    // 2.
    base[16 * 2 + 5] = 77;
    bitmap->Unlock(base);

    const BitmapBuffer& view = *bitmap;
    const unsigned char* row2 = view.Lock(2, 2);
    // Two rows of 16 bytes past the base: a lock returns an address inside the one block, not a
    // copy.
    EXPECT_EQ(base + 32, row2);
    EXPECT_EQ(77, row2[5]);
    EXPECT_EQ(1u, view.LockedBlocks());
    view.Unlock(row2);
    EXPECT_EQ(0u, view.LockedBlocks());

    unsigned char* end = bitmap->Lock(4, 0);
    EXPECT_EQ(base + 64, end) << "zero rows at the end are allowed";
    // Given back through a const pointer, a writable lock still brings the count to zero.
    bitmap->Unlock(static_cast<const unsigned char*>(end));
    EXPECT_EQ(0u, bitmap->LockedBlocks());
}

TEST(BitmapBufferTest, LockOutsideTheRowsThrows)
{
    BitmapBuffer bitmap(2, 4, 8, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
    EXPECT_THROW(bitmap.Lock(5, 0), std::out_of_range);
    EXPECT_THROW(bitmap.Lock(3, 2), std::out_of_range);
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0, so a check that simply added the two would let this
    // through.
    EXPECT_THROW(bitmap.Lock(1, 0xFFFFFFFFu), std::out_of_range);
    // A refused lock must not be counted, as its caller has no pointer to unlock.
    EXPECT_EQ(0u, bitmap.LockedBlocks());
}

// Every entry breaks one rule of the constructor and expects invalid_argument. The oversized
// buffer further down has a valid pitch and fails differently, when its storage is asked for.
TEST(BitmapBufferTest, BadGeometryThrows)
{
    struct Case
    {
        unsigned width, height, bytesPerRow;
        int format;
    } invalid[] = {
        {5, 2, 14, 3},                          // 15 pixel bytes needed
        {5, 2, 19, 1},                          // 20 needed
        {9, 1, 1, 6},                           // 9 bits need 2 bytes
        {4, 1, 16, 11},                         // unknown format
        {4, 1, 16, -1}, {0x80000000u, 1, 0, 0}, // pixel bytes past 32 bits
    };
    for (const Case& c : invalid)
    {
        EXPECT_THROW(BitmapBuffer(c.width, c.height, c.bytesPerRow, ImageFormat(c.format), 0, 0,
                                  nullptr, false),
                     std::invalid_argument)
            << c.width << "x" << c.height << " pitch " << c.bytesPerRow << " format " << c.format;
    }
    // Sizes that cannot be held give an allocation error, never a short buffer.
    try
    {
        // The width times 3 is exactly 0xFFFFFFFF, so the pitch is just enough and only the total
        // size is impossible. Either allocation error passes.
        BitmapBuffer huge(0xFFFFFFFFu / 3, 0xFFFFFFFFu, 0xFFFFFFFFu, IMAGE_FORMAT_RGB24, 0, 0,
                          nullptr, false);
        FAIL() << "a buffer of 2^64 bytes was made";
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
}

TEST(BitmapBufferTest, AcceptsEveryKnownFormatAtItsMinimumPitch)
{
    // Indexed by format value. For seven pixels 28 means four bytes each, 21 three, 14 two and 7
    // one; 1 is seven bits rounded up to a byte. Format 7 takes a pitch of 0.
    const unsigned minimum[] = {28, 28, 28, 21, 21, 7, 1, 0, 7, 28, 14}; // width 7
    for (int format = 0; format <= 10; ++format)
    {
        BitmapBuffer bitmap(7, 2, minimum[format], ImageFormat(format), 0, 0, nullptr, false);
        EXPECT_EQ(minimum[format], bitmap.bytesPerRow);
        EXPECT_EQ(ImageFormat(format), bitmap.format);
    }
}

// Blocks of rows large enough for huge pages are zero-filled and writable
// from end to end too.
TEST(BitmapBufferTest, LargeRowsAreZeroFilled)
{
    std::unique_ptr<BitmapBuffer> bitmap(
        new BitmapBuffer(6000, 4000, 18000, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
    unsigned char* rows = bitmap->Lock(0, 4000);
    // 72,000,000 bytes; the rows have no padding, since 6000 pixels of 3 bytes fill the pitch.
    const std::size_t size = std::size_t{18000} * 4000;
    // Counted, then checked once, rather than with an assertion for each byte.
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        nonZero += rows[i] != 0;
    }
    EXPECT_EQ(0u, nonZero);
    rows[0] = rows[size - 1] = 9;
    EXPECT_EQ(9, rows[size - 1]);
    bitmap->Unlock(rows);
}

#if defined(__linux__)
// Counts the pages of the 2 MiB-aligned part of a block that are not in
// memory.
std::size_t AbsentPages(const unsigned char* block, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t huge = std::uintptr_t{2} << 20;
    // Rounds the start up and the end down to 2 MiB: a block of 72,000,000 bytes at 3 MiB is
    // examined from 4 MiB to 70 MiB. The block must span at least one aligned 2 MiB piece, or end
    // could fall below first.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(huge - 1);
    std::vector<unsigned char> resident((end - first) / page);
    // mincore wants a page-aligned start and fills one byte per page, whose lowest bit says the
    // page is resident.
    EXPECT_EQ(0, mincore(reinterpret_cast<void*>(first), end - first, resident.data()));
    std::size_t absent = 0;
    for (unsigned char flags : resident)
    {
        absent += (flags & 1) == 0;
    }
    return absent;
}

// With prefault threads set, a large block's pages are in memory when the
// bitmap is made, before anything writes a row; without them, or made under
// FaultPagesOnFirstWrite, they are not.
TEST(BitmapBufferTest, LargeRowsArePrefaultedWhenAsked)
{
    struct Case
    {
        unsigned threads;
        bool onFirstWrite;
        bool inMemory;
    };
    const std::size_t size = std::size_t{18000} * 4000;
    // The second case differs from the first only in its threads, the third from the second only
    // in the guard, so a failure points at one setting.
    for (const Case& c : {Case{0, false, false}, Case{4, false, true}, Case{4, true, false}})
    {
        BitmapBuffer::SetPrefaultThreads(c.threads);
        std::unique_ptr<BitmapBuffer> bitmap;
        {
            // The guard covers only the construction and is gone before the pages are counted; the
            // bitmap is declared outside so that it survives the block.
            std::unique_ptr<BitmapBuffer::FaultPagesOnFirstWrite> lazy;
            if (c.onFirstWrite)
            {
                lazy = std::make_unique<BitmapBuffer::FaultPagesOnFirstWrite>();
            }
            bitmap.reset(
                new BitmapBuffer(6000, 4000, 18000, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
        }
        // The rows are locked but not read or written, since touching them would bring in the very
        // pages being counted.
        const unsigned char* rows = static_cast<const BitmapBuffer&>(*bitmap).Lock(0, 4000);
        const std::size_t absent = AbsentPages(rows, size);
        static_cast<const BitmapBuffer&>(*bitmap).Unlock(rows);
        EXPECT_EQ(c.inMemory, absent == 0)
            << c.threads << " threads, on first write " << c.onFirstWrite << ": " << absent;
    }
    // The setting is static, so it is put back for the tests that follow.
    BitmapBuffer::SetPrefaultThreads(0);
}

// Rows left to the exit stay, with their bytes, after their large bitmap is
// destroyed (freed, they would be unmapped and reading them would fault).
// In a child process: the setting holds for the rest of a process's life.
TEST(BitmapBufferTest, LargeRowsLeftToExitOutliveTheirBitmap)
{
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        BitmapBuffer::LeaveLargeRowsToExit();
        auto* bitmap =
            new BitmapBuffer(6000, 4000, 18000, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
        unsigned char* rows = bitmap->Lock(0, 4000);
        const std::size_t last = std::size_t{18000} * 4000 - 1;
        rows[0] = 5;
        rows[last] = 6;
        bitmap->Unlock(rows);
        delete bitmap;
        // The child reports through its exit code, because a failed expectation there would not
        // reach the parent's results. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(rows[0] == 5 && rows[last] == 6 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A fault while reading the rows ends the child by a signal, which fails here rather than at
    // the exit code.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}
#endif

TEST(BitmapBufferTest, ObjectStorageIsZeroFilledGlobalBlock)
{
    // The class allocates its objects itself; a constructor that throws
    // returns the block and lets the exception through.
    EXPECT_THROW(new BitmapBuffer(5, 1, 1, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false),
                 std::invalid_argument);
    // Called directly, so no constructor has run and the zeros can come only from the allocation.
    void* block = BitmapBuffer::operator new(sizeof(BitmapBuffer));
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < sizeof(BitmapBuffer); ++i)
    {
        ASSERT_EQ(0, bytes[i]);
    }
    BitmapBuffer::operator delete(block);
}

TEST(BitmapBufferTest, LockObserverSeesEveryLock)
{
    // Static because the observer captures nothing, and so cannot reach ordinary locals.
    static unsigned seen[2];
    BitmapBuffer::SetLockObserver(
        [](const BitmapBuffer*, unsigned first, unsigned count)
        {
            seen[0] = first;
            seen[1] = count;
        });
    BitmapBuffer bitmap(1, 9, 4, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false);
    // Rows 3 to 8, up to the last of the nine.
    bitmap.Unlock(bitmap.Lock(3, 6));
    // Removed before the checks, so that locks in later tests do not reach this observer.
    BitmapBuffer::SetLockObserver(nullptr);
    EXPECT_EQ(3u, seen[0]);
    EXPECT_EQ(6u, seen[1]);
}
} // namespace
