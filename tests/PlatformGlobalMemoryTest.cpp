// GlobalAlloc and GlobalFree as the bitmap library uses them.
#include "PlatformCalls.h"

#include <gtest/gtest.h>

namespace
{
TEST(GlobalMemoryTest, FixedZeroFilledBlocks)
{
    auto* block = static_cast<unsigned char*>(GlobalAlloc(GPTR, 4096));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ(0, block[i]);
    }
    // Writing the last of the 4096 bytes shows the block is usable to its end. GlobalFree returns
    // null on success, so the next check proves the release.
    block[4095] = 1;
    EXPECT_EQ(nullptr, GlobalFree(block));
    HGLOBAL empty = GlobalAlloc(GPTR, 0);
    EXPECT_NE(nullptr, empty) << "an empty block is still a block";
    GlobalFree(empty);
}

#if !defined(_WIN32)
TEST(GlobalMemoryTest, MoveableBlocksAndImpossibleSizesFail)
{
    EXPECT_EQ(nullptr, GlobalAlloc(GMEM_MOVEABLE, 16));
    // About half the address space, which no heap can supply. GetLastError has to follow directly.
    EXPECT_EQ(nullptr, GlobalAlloc(GPTR, SIZE_T(-1) / 2));
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, GetLastError());
}
#endif
} // namespace
